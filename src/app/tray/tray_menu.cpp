#include "app/tray/tray_menu.h"

namespace tavelo::tray {
namespace {

MenuItem action(std::string id, std::string text) {
    return {MenuItem::Kind::Action, std::move(id), std::move(text), true};
}
MenuItem disabled(std::string text) { return {MenuItem::Kind::Action, "", std::move(text), false}; }
MenuItem separator() { return {MenuItem::Kind::Separator, "", "", true}; }

}  // namespace

std::string_view state_name(RecordingState state) {
    switch (state) {
        case RecordingState::Stopped: return "Stopped";
        case RecordingState::Starting: return "Starting";
        case RecordingState::Recording: return "Recording";
        case RecordingState::Pausing: return "Pausing";
        case RecordingState::Paused: return "Paused";
        case RecordingState::Resuming: return "Resuming";
        case RecordingState::Stopping: return "Stopping";
    }
    return "Stopped";
}

TrayMenu build_menu(RecordingState state) {
    const MenuItem stop = action("stop_recording", "⏹ Stop Recording");
    TrayMenu menu;
    switch (state) {
        case RecordingState::Stopped: menu = {action("toggle_recording", "Start Recording")}; break;
        case RecordingState::Starting: menu = {disabled("🔄 Starting Recording...")}; break;
        case RecordingState::Recording: menu = {action("pause_recording", "⏸ Pause Recording"), stop}; break;
        case RecordingState::Pausing: menu = {disabled("⏸ Pausing..."), stop}; break;
        case RecordingState::Paused: menu = {action("resume_recording", "▶ Resume Recording"), stop}; break;
        case RecordingState::Resuming: menu = {disabled("▶ Resuming..."), stop}; break;
        case RecordingState::Stopping: menu = {disabled("⏹ Stopping...")}; break;
    }
    menu.push_back(separator());
    menu.push_back(action("open_window", "Open Main Window"));
    menu.push_back(action("settings", "Settings"));
    menu.push_back(separator());
    menu.push_back(action("quit", "Quit"));
    return menu;
}

}  // namespace tavelo::tray
