/*
 * Keeps the tray menu in step with the recording and turns menu clicks into actions. A click
 * arrives on the main thread, where the menu may first switch to a transitional state; the work
 * then runs as a runtime task. Tasks post back to the main loop whatever touches the window or the
 * icon. Pause and resume call the recording service directly, while start and stop are handed to
 * the page as scripts. The icon is kept in the app's managed objects, and a refresh replaces its
 * menu with one built from the service's state. Callbacks hold the app by reference, so it must
 * outlive them.
 */
#include "app/tray/tray.h"

#include "app/tray/app_indicator_tray.h"
#include "app/tray/tray_host.h"
#include "core/app_handle.h"
#include "core/logging/log.h"
#include "recording/recording_service.h"

using tavelo::core::AppHandle;
using tavelo::core::ShellMode;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::app::tray {

using recording::recording_service;

namespace {
constexpr std::string_view kLogTarget = "app_lib::tray";

constexpr const char* kFocusScript = "window.focus()";
// Does nothing on a page that has not defined openSettings.
constexpr const char* kOpenSettingsScript = "(window.openSettings && window.openSettings())";
constexpr const char* kHandleStopScript = "window.handleRecordingStop()";
// Session storage survives a navigation within the tab, so the page loaded by kGoHomeScript can
// still read this flag.
constexpr const char* kAutoStartScript = "sessionStorage.setItem('autoStartRecording', 'true')";
constexpr const char* kGoHomeScript = "window.location.assign('/')";

std::string debug_form(const Result<void>& result) {
    return result ? "Ok(())" : "Err(\"" + result.error() + "\")";
}

// Returns null when no icon was registered, for example in a headless run; callers then skip the
// menu change.
std::shared_ptr<TrayIcon> find_tray(AppHandle& app) {
    auto icon = app.managed().try_get<TrayIcon>();
    if (!icon) LOG_WARN("Tray: Could not find tray with id 'main-tray'");
    return icon;
}

Result<std::shared_ptr<TrayIcon>> platform_tray(AppHandle& app, const TrayMenu& menu,
                                                MenuClickHandler on_click) {
    // Each mode returns from its own case; the return after the switch covers a value outside the
    // enum.
    switch (app.mode()) {
        case ShellMode::Desktop:
            // Without a host the indicator would exist on the bus and nobody would ever see it.
            if (!tray_host_available()) return make_error("no system tray host on this desktop");
            {
                auto data = app.app_data_dir();
                if (!data) return std::move(data).take_error();
                return create_app_indicator(menu, std::move(on_click), *data / "icons");
            }
        case ShellMode::Headless: return make_error("no system tray in headless mode");
        case ShellMode::Serve: return make_error("no system tray in serve mode");
    }
    return make_error("no system tray");
}

// The stop steps shared by the stop item and a stale start item. Main thread.
void hand_stop_to_page(AppHandle& app) {
    LOG_INFO("Emitting stop recording event from tray");
    // Without a window the script is skipped, but the event below is still emitted.
    if (auto* window = app.window()) window->eval_script(kHandleStopScript);
    app.emit("tray:stop-recording", nullptr);
}

}  // namespace

Result<void> create_tray(AppHandle& app) {
    return create_tray(app, [&app](const TrayMenu& menu, MenuClickHandler on_click) {
        return platform_tray(app, menu, std::move(on_click));
    });
}

Result<void> create_tray(AppHandle& app, const TrayIconFactory& factory) {
    // The factory gets the click handler before the icon is registered, so the handler captures
    // the app and not the icon.
    auto icon = factory(build_menu(TrayRecordingState::Stopped),
                        [&app](const std::string& id) { handle_tray_menu_event(app, id); });
    if (!icon) return std::move(icon).take_error();
    // Registered under the interface type, the same key find_tray uses; a second tray is refused
    // here and create_tray returns an error.
    if (!app.managed().manage<TrayIcon>(std::move(icon).value()))
        return make_error("the tray exists already");
    // The first menu assumed Stopped; this refresh corrects it if a recording is already running.
    update_tray_menu(app);
    return {};
}

// Schedules no refresh of its own, so the transitional menu stays until another call replaces it.
void set_tray_state(AppHandle& app, TrayRecordingState state) {
    LOG_INFO("Tray: Setting intermediate state: {}", state_name(state));
    TrayMenu menu = build_menu(state);
    auto icon = find_tray(app);
    if (!icon) return;
    auto updated = icon->set_menu(menu);
    LOG_INFO("Tray: Intermediate state menu update result: {}", debug_form(updated));
}

void update_tray_menu(AppHandle& app) {
    app.runtime().spawn_after(kRefreshDelay, [&app] { update_tray_menu_async(app); });
}

TrayRecordingState get_current_recording_state() {
    auto recording = recording_service();
    bool is_recording = recording->is_recording();
    LOG_INFO("Tray: get_current_recording_state - is_recording: {}", is_recording);
    // Asked before the pause, so a service that reports paused without a recording still counts as
    // Stopped.
    if (!is_recording) {
        LOG_INFO("Tray: Recording state is Stopped");
        return TrayRecordingState::Stopped;
    }
    bool paused = recording->is_paused();
    LOG_INFO("Tray: is_paused: {}", paused);
    if (paused) {
        LOG_INFO("Tray: Recording state is Paused");
        return TrayRecordingState::Paused;
    }
    LOG_INFO("Tray: Recording state is Recording");
    return TrayRecordingState::Recording;
}

void update_tray_menu_async(AppHandle& app) {
    LOG_INFO("Tray: update_tray_menu_async called");
    TrayRecordingState state = get_current_recording_state();
    LOG_INFO("Tray: Current recording state: {}", state_name(state));
    // The state is read and the menu built on the calling thread; only the finished menu moves to
    // the main loop, where the icon may be touched. The icon is looked up there too, so a missing
    // tray ends in a warning.
    app.main_loop().post([&app, menu = build_menu(state)] {
        auto icon = find_tray(app);
        if (!icon) return;
        auto updated = icon->set_menu(menu);
        LOG_INFO("Tray: Menu update result: {}", debug_form(updated));
    });
}

void focus_main_window(AppHandle& app) {
    auto* window = app.window();
    if (!window) {
        LOG_WARN("Could not find main window");
        return;
    }
    // The native window is raised first, then the page inside it is asked to take the focus.
    window->show_and_focus();
    window->eval_script(kFocusScript);
}

void handle_tray_menu_event(AppHandle& app, const std::string& id) {
    if (id == "quit") {
        app.exit(0);
    } else if (id == "settings") {
        focus_main_window(app);
        if (auto* window = app.window()) window->eval_script(kOpenSettingsScript);
    } else if (id == "open_window") {
        focus_main_window(app);
    } else if (id == "stop_recording") {
        // Set before the task is spawned, so the menu shows Stopping even if the runtime is busy.
        set_tray_state(app, TrayRecordingState::Stopping);
        focus_main_window(app);
        app.runtime().spawn([&app] { stop_recording_handler(app); });
    } else if (id == "pause_recording") {
        set_tray_state(app, TrayRecordingState::Pausing);
        // Unlike stop, this leaves the window where it is, since the pause needs nothing from the
        // page.
        app.runtime().spawn([&app] { pause_recording_handler(app); });
    } else if (id == "resume_recording") {
        set_tray_state(app, TrayRecordingState::Resuming);
        app.runtime().spawn([&app] { resume_recording_handler(app); });
    } else if (id == "toggle_recording") {
        focus_main_window(app);
        // No transitional state yet: the handler must first find out whether this click means
        // start or stop.
        app.runtime().spawn([&app] { toggle_recording_handler(app); });
    }
}

void stop_recording_handler(AppHandle& app) {
    // Runs on the runtime, so it returns to the main thread for the window. The menu already shows
    // Stopping, set by the click.
    app.main_loop().post([&app] { hand_stop_to_page(app); });
}

void pause_recording_handler(AppHandle& app) {
    auto paused = recording_service()->pause(app);
    if (paused) {
        LOG_INFO("Recording paused from tray");
        return;
    }
    LOG_ERROR("Failed to pause recording from tray: {}", paused.error());
    // The click left the menu on Pausing, and this brings back the real state. It calls the
    // refresh directly, without the 100 ms delay.
    update_tray_menu_async(app);
}

void resume_recording_handler(AppHandle& app) {
    auto resumed = recording_service()->resume(app);
    if (resumed) {
        LOG_INFO("Recording resumed from tray");
        return;
    }
    LOG_ERROR("Failed to resume recording from tray: {}", resumed.error());
    // As with a failed pause, the menu would otherwise stay on Resuming.
    update_tray_menu_async(app);
}

void toggle_recording_handler(AppHandle& app) {
    if (recording_service()->is_recording()) {
        // The menu was older than the recording: act as stop.
        app.main_loop().post([&app] {
            // A toggle click set no state, so it is done here, before the page is told to stop.
            set_tray_state(app, TrayRecordingState::Stopping);
            hand_stop_to_page(app);
        });
        return;
    }
    app.main_loop().post([&app] {
        set_tray_state(app, TrayRecordingState::Starting);
        LOG_INFO("Emitting start recording event from tray");
        if (auto* window = app.window()) {
            // The flag must be stored before the navigation, because the page that loads next is
            // the one to find it.
            window->eval_script(kAutoStartScript);
            window->eval_script(kGoHomeScript);
        }
    });
}

}  // namespace tavelo::app::tray
