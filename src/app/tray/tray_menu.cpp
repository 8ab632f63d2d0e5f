/*
 * Builds the tray menu as plain data from the recording state alone, keeping nothing between
 * calls, so equal states give menus that compare equal. The switch picks the state's own items,
 * and a tail common to all states follows them.
 */
#include "app/tray/tray_menu.h"

namespace tavelo::app::tray {
namespace {

MenuItem action(std::string id, std::string text) {
    return {MenuItem::Kind::Action, std::move(id), std::move(text), true};
}
// Without an id the entry names no action; it only shows progress while a change is under way.
MenuItem disabled(std::string text) { return {MenuItem::Kind::Action, "", std::move(text), false}; }
MenuItem separator() { return {MenuItem::Kind::Separator, "", "", true}; }

}  // namespace

std::string_view state_name(TrayRecordingState state) {
    switch (state) {
        case TrayRecordingState::Stopped: return "Stopped";
        case TrayRecordingState::Starting: return "Starting";
        case TrayRecordingState::Recording: return "Recording";
        case TrayRecordingState::Pausing: return "Pausing";
        case TrayRecordingState::Paused: return "Paused";
        case TrayRecordingState::Resuming: return "Resuming";
        case TrayRecordingState::Stopping: return "Stopping";
    }
    return "Stopped";
}

TrayMenu build_menu(TrayRecordingState state) {
    // Shared by four states. Starting and Stopping leave it out, so stopping is not offered there,
    // while Pausing and Resuming keep it beside their disabled label.
    const MenuItem stop = action("stop_recording", "⏹ Stop Recording");
    TrayMenu menu;
    switch (state) {
        case TrayRecordingState::Stopped: menu = {action("toggle_recording", "Start Recording")}; break;
        case TrayRecordingState::Starting: menu = {disabled("🔄 Starting Recording...")}; break;
        case TrayRecordingState::Recording:
            menu = {action("pause_recording", "⏸ Pause Recording"), stop};
            break;
        case TrayRecordingState::Pausing: menu = {disabled("⏸ Pausing..."), stop}; break;
        case TrayRecordingState::Paused:
            menu = {action("resume_recording", "▶ Resume Recording"), stop};
            break;
        case TrayRecordingState::Resuming: menu = {disabled("▶ Resuming..."), stop}; break;
        case TrayRecordingState::Stopping: menu = {disabled("⏹ Stopping...")}; break;
    }
    // These five entries follow in every state: Stopped gives 1 + 5 = 6 items, Paused 2 + 5 = 7.
    menu.push_back(separator());
    menu.push_back(action("open_window", "Open Main Window"));
    menu.push_back(action("settings", "Settings"));
    menu.push_back(separator());
    menu.push_back(action("quit", "Quit"));
    return menu;
}

}  // namespace tavelo::app::tray
