#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::app::tray {

// The tray's own view of the recording; distinct from the pipeline's recording state. The transitional
// values exist only between a click and the next refresh.
enum class TrayRecordingState : std::uint8_t {
    Stopped = 0,
    Starting = 1,
    Recording = 2,
    Pausing = 3,
    Paused = 4,
    Resuming = 5,
    Stopping = 6,
};

std::string_view state_name(TrayRecordingState state);

struct MenuItem {
    enum class Kind { Action, Separator };
    Kind kind = Kind::Action;
    std::string id;  // empty for disabled items and separators
    std::string text;
    bool enabled = true;

    bool operator==(const MenuItem&) const = default;
};

using TrayMenu = std::vector<MenuItem>;

// The whole menu for a state: the state's own items, then the fixed window, settings and quit items.
TrayMenu build_menu(TrayRecordingState state);

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kTrayTooltip = "Tavelo";

}  // namespace tavelo::app::tray
