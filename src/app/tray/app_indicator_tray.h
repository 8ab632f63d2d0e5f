#pragma once

#include "app/tray/tray_icon.h"

#include <filesystem>

namespace tavelo::app::tray {

// The tray on Linux desktops: an Ayatana AppIndicator (StatusNotifierItem + dbusmenu on the session bus).
// Its image is the application icon, copied into `icon_dir` for the tray host to load. Needs GTK
// initialised; main thread only.
util::Result<std::shared_ptr<TrayIcon>> create_app_indicator(const TrayMenu& menu, MenuClickHandler on_click,
                                                             const std::filesystem::path& icon_dir);

}  // namespace tavelo::app::tray
