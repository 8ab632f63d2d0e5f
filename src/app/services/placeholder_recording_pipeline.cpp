/*
 * Moves a recording through its states with three atomic flags and captures no sound. Both public
 * start calls drop their device and meeting arguments and end in the private start. Each
 * successful change sets the flags first, then emits its event, then rebuilds the tray menu, so
 * listeners that ask back see the new state.
 */
#include "app/services/placeholder_recording_pipeline.h"

#include "app/logging/log.h"
#include "app/tray/tray.h"
#include "shell/app_handle.h"

namespace tavelo {
namespace {
constexpr std::string_view kLogTarget = "app_lib::recording";
}

Result<void> PlaceholderRecordingPipeline::start(AppHandle& app) {
    bool expected = false;
    // The exchange lets one caller at a time through; another that arrives while starting_ is up
    // gets the same error as during a running recording.
    if (recording_.load() || !starting_.compare_exchange_strong(expected, true))
        return make_error("Recording already in progress");
    LOG_WARN("Recording pipeline is not available in this build: recording state only");
    paused_ = false;
    // recording_ goes up before starting_ comes down, so there is no gap in which both read false.
    recording_ = true;
    starting_ = false;
    app.emit("recording-started", nullptr);
    tray::update_tray_menu(app);
    return {};
}

Result<void> PlaceholderRecordingPipeline::start_with_devices_and_meeting(AppHandle& app, std::optional<std::string>,
                                                                          std::optional<std::string>,
                                                                          std::optional<std::string>) {
    return start(app);
}

Result<void> PlaceholderRecordingPipeline::start_with_meeting_name(AppHandle& app, std::optional<std::string>) {
    return start(app);
}

Result<void> PlaceholderRecordingPipeline::stop(AppHandle& app, const std::string&) {
    // Stopping an idle pipeline succeeds without an event. The exchange hands the old value to one
    // caller, so two simultaneous stops emit recording-stopped once.
    if (!recording_.exchange(false)) {
        LOG_INFO("Recording was not active");
        return {};
    }
    paused_ = false;
    app.emit("recording-stopped", nullptr);
    tray::update_tray_menu(app);
    return {};
}

Result<void> PlaceholderRecordingPipeline::pause(AppHandle& app) {
    if (!recording_.load()) return make_error("No recording is currently active");
    // exchange returns the earlier value: false means this call made the change, true means it was
    // already paused.
    if (paused_.exchange(true)) return make_error("Recording is already paused");
    app.emit("recording-paused", nullptr);
    tray::update_tray_menu(app);
    return {};
}

Result<void> PlaceholderRecordingPipeline::resume(AppHandle& app) {
    if (!recording_.load()) return make_error("No recording is currently active");
    if (!paused_.exchange(false)) return make_error("Recording is not paused");
    app.emit("recording-resumed", nullptr);
    tray::update_tray_menu(app);
    return {};
}

}  // namespace tavelo
