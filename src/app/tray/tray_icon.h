#pragma once

#include "app/tray/tray_menu.h"
#include "util/result.h"

#include <functional>
#include <memory>
#include <string>

namespace tavelo::app::tray {

// A tray icon of the platform; its menu is replaced as a whole. Main thread only.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual util::Result<void> set_menu(const TrayMenu& menu) = 0;
};

// Delivered on the main thread with the clicked item's id.
using MenuClickHandler = std::function<void(const std::string& id)>;

// Creates the platform's icon showing `menu`; clicks go to `on_click`.
using TrayIconFactory =
    std::function<util::Result<std::shared_ptr<TrayIcon>>(const TrayMenu& menu, MenuClickHandler on_click)>;

}  // namespace tavelo::app::tray
