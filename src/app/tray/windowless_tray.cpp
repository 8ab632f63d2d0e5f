// The tray of the windowless application library: its roles never show one.
#include "app/tray/app_indicator_tray.h"
#include "app/tray/tray_host.h"

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::app::tray {

bool tray_host_available() { return false; }

Result<std::shared_ptr<TrayIcon>> create_app_indicator(const TrayMenu&, MenuClickHandler,
                                                       const std::filesystem::path&) {
    return make_error("no system tray without the desktop window");
}

}  // namespace tavelo::app::tray
