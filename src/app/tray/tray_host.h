#pragma once

namespace tavelo::app::tray {

// Whether the desktop shows tray icons at all: a StatusNotifierItem host on the session bus, or an X11
// system tray (the fallback the indicator library uses). A bare X server has neither. Main thread only.
bool tray_host_available();

}  // namespace tavelo::app::tray
