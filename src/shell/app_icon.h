#pragma once

// The application's icon: one drawing, rendered at build time into the asset table (/icons/tavelo-N.png)
// beside the pages' favicon. The window, its dialogs and the tray all show these renders.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo::shell {

// The icon's name on the desktop (the desktop entry and the icon theme use it too).
inline constexpr std::string_view kAppIconName = "com.tavelo.ai";
// The sizes the desktop asks for, in pixels.
inline constexpr std::array<int, 6> kAppIconSizes = {16, 32, 48, 64, 128, 256};

// The PNG render of one of kAppIconSizes; none for another size.
std::optional<std::string> app_icon_png(int size_px);

}  // namespace tavelo::shell
