/*
 * Turns the manager's notices about its lanes into events for the pages. A change of the default
 * output goes through the live manager, which may move the system lane, and the outcome is emitted
 * after that call; quiet, sound, gap and return notices already carry what they tell and are
 * emitted directly. Both listeners hold app by reference, so it must outlive them.
 */
#include "recording/lane_events.h"

#include "core/app_handle.h"
#include "recording/device_return_events.h"
#include "recording/recording_slots.h"

using tavelo::core::AppHandle;
using tavelo::util::Json;

namespace tavelo::recording {

void install_output_follow_listener(AppHandle& app, RecordingManager& manager) {
    std::weak_ptr<audio::RecordingState> weak_state = manager.state();
    manager.set_default_output_listener([&app, weak_state](const audio::DeviceInfo& output) {
        // Not yet published, or kept on its named output: the watch tells it again.
        bool settled = false;
        // Kept apart from settled, because the manager can follow the default output and still
        // have nothing to tell: no event is emitted then, yet true is returned.
        std::optional<OutputFollow> follow;
        with_live_manager(weak_state, [&](RecordingManager& live) {
            settled = live.follows_default_output();
            if (settled) follow = live.follow_default_output(output);
        });
        if (follow)
            app.emit(follow->previous_listed ? "recording-device-switched" : "recording-device-returned",
                     output_follow_payload(*follow));
        return settled;
    });
}

void install_lane_quiet_listener(AppHandle& app, RecordingManager& manager) {
    manager.set_lane_quiet_listener([&app](const LaneQuietNotice& notice) {
        switch (notice.kind) {
            case LaneQuietNotice::Kind::Quiet:
                app.emit("recording-lane-quiet", lane_quiet_payload(notice));
                break;
            case LaneQuietNotice::Kind::Sound:
                app.emit("recording-lane-sound", lane_quiet_payload(notice));
                break;
            case LaneQuietNotice::Kind::Gap:
                app.emit("recording-lane-gap", lane_quiet_payload(notice));
                break;
            // An empty failure makes the payload say reopened is true. The lane is mapped because
            // DeviceReturn uses the monitor's enum.
            case LaneQuietNotice::Kind::Returned:
                app.emit(
                    "recording-device-returned",
                    device_returned_payload({notice.lane == audio::recording_state::DeviceType::Microphone
                                                 ? audio::DeviceMonitorType::Microphone
                                                 : audio::DeviceMonitorType::SystemAudio,
                                             notice.device_name, std::nullopt, notice.other_lane_recording}));
                break;
        }
    });
}

Json output_follow_payload(const OutputFollow& follow) {
    Json payload = device_returned_payload(follow.lane);
    // The key is left out unless the old output is still listed; a missing name then becomes an
    // empty string.
    if (follow.previous_listed) payload["previousDeviceName"] = follow.previous_device.value_or("");
    return payload;
}

Json lane_quiet_payload(const LaneQuietNotice& notice) {
    Json payload = Json::object();
    payload["deviceType"] = std::string(audio::recording_state::device_type_name(notice.lane));
    payload["deviceName"] = notice.device_name;
    if (notice.kind != LaneQuietNotice::Kind::Sound)
        payload["cause"] = std::string(audio::quiet_cause_name(notice.cause));
    payload["sinceSeconds"] = notice.since_seconds;
    // A notice with since_seconds 12 and end_seconds 20 gives both keys as a Gap, but only
    // sinceSeconds 12 as a Quiet.
    if (notice.kind == LaneQuietNotice::Kind::Gap) payload["endSeconds"] = notice.end_seconds;
    return payload;
}

}  // namespace tavelo::recording
