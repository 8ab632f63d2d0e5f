/*
 * Controls and reports on the running recording through one shared slot, which holds the recording
 * manager under a mutex. Apart from is_recording(), which reads a separate flag, the queries and
 * changes lock the slot, treat an empty one as no recording, and build their reply before letting
 * go. Pause and resume also tell the pages of the change. A reconnect attempt runs on the blocking
 * pool and holds the slot throughout, so other calls that need it wait until the attempt is over.
 */
#include "recording/recording_control.h"

#include "core/app_handle.h"
#include "core/logging/log.h"
#include "recording/lane_events.h"
#include "recording/recording_hooks.h"
#include "recording/recording_slots.h"
#include "util/text.h"

#include <future>

using tavelo::core::AppHandle;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::recording {

namespace recording_saver = meeting_files::recording_saver;
namespace recording_state = audio::recording_state;
using audio::device_monitor_type_name;
using audio::DeviceEvent;
using audio::DeviceMonitorType;

namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::recording_commands";

Json optional_number(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

// Pause and resume hold the slot from the check to the success line, so two of them, or one and a stop,
// never interleave.
Result<void> change_pause(AppHandle& app, bool pause) {
    LOG_INFO("{}", pause ? "Pausing recording" : "Resuming recording");
    // The flag and the slot are separate state, so passing this check does not promise a manager;
    // the check under the lock below does.
    if (!is_recording_flag().load()) return make_error("No recording is currently active");
    auto& slot = recording_manager_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.manager) return make_error("No recording manager found");
    auto changed = pause ? slot.manager->pause_recording() : slot.manager->resume_recording();
    // A refused change leaves here, before the event and the notification, so pages hear only of
    // changes that took place.
    if (!changed) return changed;
    Json payload = Json::object();
    payload["message"] = pause ? "Recording paused" : "Recording resumed";
    // Where the change stands among the transcript's segments: the pause's place on the timeline, which
    // audio captured before it, however late it arrives, does not pass.
    payload["recording_time"] = slot.manager->state()->pause_place_seconds();
    // Sent with the slot still held, so the events of a quick pause and resume leave in the order
    // the changes were made.
    app.emit(pause ? "recording-paused" : "recording-resumed", payload);
    notify_recording_changed(app);
    LOG_INFO("{}", pause ? "Recording paused successfully" : "Recording resumed successfully");
    return {};
}

// The match is exact, capitals included; other text gives nothing, which
// attempt_device_reconnect() turns into an error.
std::optional<DeviceMonitorType> parse_monitor_type(const std::string& text) {
    if (text == "Microphone") return DeviceMonitorType::Microphone;
    if (text == "SystemAudio") return DeviceMonitorType::SystemAudio;
    return std::nullopt;
}

}  // namespace

Result<void> pause_recording(AppHandle& app) { return change_pause(app, true); }
Result<void> resume_recording(AppHandle& app) { return change_pause(app, false); }

// Takes no lock, so it answers at once even while a reconnect attempt holds the slot.
bool is_recording() { return is_recording_flag().load(); }

// False both for a running recording and when there is none; a caller that needs the difference
// asks is_recording() too.
bool is_recording_paused() {
    auto& slot = recording_manager_slot();
    std::lock_guard lock(slot.mutex);
    return slot.manager && slot.manager->state()->is_paused();
}

Json get_recording_state() {
    // Read before the lock and used in both replies. It can be true while the slot has no manager,
    // and then is_recording is true beside an is_active of false.
    const bool recording = is_recording_flag().load();
    Json reply = Json::object();
    auto& slot = recording_manager_slot();
    std::lock_guard lock(slot.mutex);
    // The durations are null here, but the total pause is 0.0. This reply carries no quiet_lanes
    // or lane_gaps key, so a reader has to cope with their absence.
    if (!slot.manager) {
        reply["active_duration"] = nullptr;
        reply["current_pause_duration"] = nullptr;
        reply["is_active"] = false;
        reply["is_paused"] = false;
        reply["is_recording"] = recording;
        reply["recording_duration"] = nullptr;
        reply["total_pause_duration"] = 0.0;
        return reply;
    }
    // The reference is used only while the slot is held.
    const auto& state = *slot.manager->state();
    reply["active_duration"] = optional_number(state.get_active_recording_duration());
    reply["current_pause_duration"] = optional_number(state.get_current_pause_duration());
    // Differs from is_recording during a pause: a paused recording is still recording but not
    // active.
    reply["is_active"] = state.is_recording() && !state.is_paused();
    reply["is_paused"] = state.is_paused();
    reply["is_recording"] = recording;
    reply["recording_duration"] = optional_number(state.get_recording_duration());
    reply["total_pause_duration"] = state.get_total_pause_duration();
    // A page mounted while a lane is quiet shows it as one that heard the notice does.
    Json quiet = Json::array();
    for (const auto& lane : slot.manager->quiet_lanes()) quiet.push_back(lane_quiet_payload(lane));
    reply["quiet_lanes"] = std::move(quiet);
    // And what the lanes lost, as a page that heard each `recording-lane-gap` shows it.
    Json gaps = Json::array();
    for (const auto& gap : slot.manager->lane_gaps()) gaps.push_back(lane_quiet_payload(gap));
    reply["lane_gaps"] = std::move(gaps);
    return reply;
}

std::optional<std::string> get_recording_meeting_name() {
    auto& slot = recording_manager_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.manager) return std::nullopt;
    return slot.manager->saver().meeting_name();
}

std::optional<std::string> get_recording_meeting_id() {
    auto& slot = recording_manager_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.manager) return std::nullopt;
    return slot.manager->saver().meeting_id();
}

// Depends on the slot alone, not on the recording flag, so a name can be set as long as a manager
// is there.
Result<void> update_recording_meeting_name(const std::string& meeting_name) {
    auto& slot = recording_manager_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.manager) return make_error("No recording is currently active");
    slot.manager->saver().set_meeting_name(meeting_name);
    LOG_DEBUG("📝 Updated recording meeting name to: '{}'", meeting_name);
    return {};
}

// Nothing is returned both without a recording and for a recording that has no folder.
std::optional<std::string> get_meeting_folder_path() {
    auto& slot = recording_manager_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.manager) return std::nullopt;
    auto folder = slot.manager->saver().meeting_folder();
    if (!folder) return std::nullopt;
    // Invalid bytes become U+FFFD, so the reply is always valid JSON text.
    return util::text::to_valid_utf8(folder->string());
}

Json get_transcript_history() {
    Json reply = Json::array();
    auto& slot = recording_manager_slot();
    std::lock_guard lock(slot.mutex);
    // An empty array and not null, so a page can go through the reply without checking for a
    // recording first.
    if (!slot.manager) return reply;
    for (const auto& segment : slot.manager->saver().get_transcript_segments())
        reply.push_back(recording_saver::to_json(segment));
    return reply;
}

Json get_reconnection_status() {
    Json reply = Json::object();
    // Both keys are set before the slot is looked at, so the early return still gives a complete
    // reply.
    reply["is_reconnecting"] = false;
    reply["disconnected_device"] = nullptr;
    auto& slot = recording_manager_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.manager) return reply;
    const auto& state = *slot.manager->state();
    reply["is_reconnecting"] = state.is_reconnecting();
    // Two things can be missing: the entry itself, or the device inside it. Either leaves
    // disconnected_device null.
    if (auto disconnected = state.get_disconnected_device(); disconnected && disconnected->first) {
        Json device = Json::object();
        device["name"] = disconnected->first->name;
        device["device_type"] = recording_state::device_type_name(disconnected->second);
        reply["disconnected_device"] = device;
    }
    return reply;
}

Json device_event_response(const DeviceEvent& event) {
    Json reply = Json::object();
    switch (event.kind) {
        // A change of the list concerns no single device, so this case returns with the type
        // alone, while the other two go on to add the device's name and type.
        case DeviceEvent::Kind::DeviceListChanged: reply["type"] = "DeviceListChanged"; return reply;
        case DeviceEvent::Kind::DeviceDisconnected: reply["type"] = "DeviceDisconnected"; break;
        case DeviceEvent::Kind::DeviceReconnected: reply["type"] = "DeviceReconnected"; break;
    }
    reply["device_name"] = event.device_name;
    reply["device_type"] = device_monitor_type_name(event.device_type);
    return reply;
}

// Hands over at most one event a call, so several waiting events take several calls. Null means
// either no event or no recording.
Json poll_audio_device_events() {
    auto& slot = recording_manager_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.manager) return nullptr;
    auto event = slot.manager->poll_device_events();
    if (!event) return nullptr;
    LOG_INFO("📱 Device event polled: {}", debug_text(*event));
    return device_event_response(*event);
}

// Checks the arguments and the slot, runs the attempt as a task on the blocking pool, and waits
// for its result. The caller must not hold the slot, because the task has to lock it.
Result<bool> attempt_device_reconnect(AppHandle& app, const std::string& device_name,
                                      const std::string& device_type) {
    auto type = parse_monitor_type(device_type);
    if (!type) return make_error("Invalid device type: " + device_type);
    {
        // The lock lives only in this block. Kept until future.get(), it would block the task that
        // needs it while this thread waits for that task, and neither would go on.
        auto& slot = recording_manager_slot();
        std::lock_guard lock(slot.mutex);
        if (!slot.manager) return make_error("Recording not active");
    }
    // On the blocking pool, holding the slot for the whole attempt (its waits included).
    auto promise = std::make_shared<std::promise<Result<bool>>>();
    auto future = promise->get_future();
    // The task owns copies of the name and type and shares the promise, so it refers to nothing on
    // this thread's stack. The shared pointer also lets the lambda be copied, which a captured
    // std::promise would not.
    app.runtime().spawn_blocking([promise, device_name, type = *type] {
        try {
            auto& slot = recording_manager_slot();
            std::lock_guard lock(slot.mutex);
            // Checked again because the slot was free between the first check and this lock, and
            // the recording may have ended meanwhile.
            if (!slot.manager) {
                promise->set_value(make_error("Recording not active"));
                return;
            }
            promise->set_value(slot.manager->attempt_device_reconnect(device_name, type));
        } catch (const std::exception& error) {
            // An exception becomes an ordinary error result, so the waiting thread gets an answer
            // it can log and return.
            promise->set_value(make_error(fmt::format("Task join error: {}", error.what())));
        }
    });
    // Blocks the calling thread for as long as the attempt takes, including the time the task
    // waits for the slot.
    auto attempted = future.get();
    if (!attempted) {
        LOG_ERROR("Manual reconnection error: {}", attempted.error());
        return attempted;
    }
    // False is no error: the attempt ran to its end without getting the device back, so it is
    // logged as a warning and returned as a value.
    if (*attempted)
        LOG_INFO("✅ Manual reconnection successful");
    else
        LOG_WARN("❌ Manual reconnection failed - device not available");
    return attempted;
}

}  // namespace tavelo::recording
