#pragma once

#include "app/tray/tray_icon.h"

namespace tavelo::tray {

// The tray on Linux desktops: an Ayatana AppIndicator (StatusNotifierItem + dbusmenu on the session bus).
// Needs GTK initialised; main thread only.
Result<std::shared_ptr<TrayIcon>> create_app_indicator(const TrayMenu& menu, MenuClickHandler on_click);

}  // namespace tavelo::tray
