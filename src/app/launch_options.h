#pragma once

#include "core/shell_mode.h"

#include <cstdint>

namespace tavelo::app {

struct LaunchOptions {
    core::ShellMode mode = core::ShellMode::Desktop;
    std::uint16_t port = 0;  // of --serve=<port>; 0 picks a free one
};

// The role from the command line: --headless, --serve[=<port>], else the desktop window when there is a
// display to show it on.
LaunchOptions parse_launch_options(int argc, char** argv);

}  // namespace tavelo::app
