/*
 * Chooses the program's role and port from the arguments, and from the display variables when no
 * role is named; of several role arguments the last wins, and unknown ones are ignored.
 */
#include "app/launch_options.h"

#include <cstdlib>
#include <string_view>

using tavelo::core::ShellMode;

namespace tavelo::app {

LaunchOptions parse_launch_options(int argc, char** argv) {
    LaunchOptions options;
    bool chosen = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--headless") {
            options.mode = ShellMode::Headless, chosen = true;
        } else if (arg == "--serve" || arg.starts_with("--serve=")) {
            options.mode = ShellMode::Serve, chosen = true;
            // "--serve=" is 8 characters, so --serve=8080 reads 8080 from offset 8, while a bare
            // --serve= leaves the port as it was.
            if (arg.size() > 8)
                options.port = static_cast<std::uint16_t>(std::strtoul(argv[i] + 8, nullptr, 10));
        }
    }
    if (!chosen) {
        bool has_display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
        options.mode = has_display ? ShellMode::Desktop : ShellMode::Serve;
    }
    return options;
}

}  // namespace tavelo::app
