#pragma once

#include <sys/types.h>

#include <map>
#include <vector>

namespace tavelo::testing {

// The icons (_NET_WM_ICON: size → ARGB pixels) of the top-level window that process `pid` shows on the
// display named by DISPLAY; empty until it shows one that has them.
std::map<unsigned long, std::vector<unsigned long>> window_icons_of(pid_t pid);

}  // namespace tavelo::testing
