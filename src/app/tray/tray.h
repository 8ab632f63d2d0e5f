#pragma once

#include "app/tray/tray_icon.h"
#include "app/tray/tray_menu.h"
#include "util/result.h"

#include <chrono>
#include <string>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::app::tray {

inline constexpr std::chrono::milliseconds kRefreshDelay{100};

// Creates the icon `main-tray` in the Stopped state and asks for one refresh. Main thread only.
// Without a factory the platform's tray is used; headless and serve runs have none.
util::Result<void> create_tray(core::AppHandle& app);
util::Result<void> create_tray(core::AppHandle& app, const TrayIconFactory& factory);

// Shows a transitional state at once. Main thread only.
void set_tray_state(core::AppHandle& app, TrayRecordingState state);

// Asks for a refresh: 100 ms later the menu is rebuilt from the recording's real state. Any thread.
void update_tray_menu(core::AppHandle& app);
// The refresh itself; the menu change is carried out on the main thread.
void update_tray_menu_async(core::AppHandle& app);

// Stopped, Recording or Paused, from the recording pipeline.
TrayRecordingState get_current_recording_state();

// Brings the window `main` to the front. Main thread only.
void focus_main_window(core::AppHandle& app);

// A click on a menu item, on the main thread; unknown ids do nothing.
void handle_tray_menu_event(core::AppHandle& app, const std::string& id);

// The actions, each run as a task on the runtime.
void stop_recording_handler(core::AppHandle& app);
void pause_recording_handler(core::AppHandle& app);
void resume_recording_handler(core::AppHandle& app);
void toggle_recording_handler(core::AppHandle& app);

}  // namespace tavelo::app::tray
