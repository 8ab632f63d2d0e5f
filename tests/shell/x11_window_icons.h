#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace tavelo::testing {

// The icons (_NET_WM_ICON: size → ARGB pixels) of the top-level window that process `pid` shows on the
// display named by DISPLAY; empty until it shows one that has them.
std::map<unsigned long, std::vector<unsigned long>> window_icons_of(pid_t pid);

// The titles (WM_NAME) of the top-level windows that process `pid` shows on the display named by DISPLAY.
std::vector<std::string> window_titles_of(pid_t pid);

}  // namespace tavelo::testing
