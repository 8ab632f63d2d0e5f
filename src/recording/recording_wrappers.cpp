/*
 * Binds the page's commands for starting and stopping a recording to the recording service. The
 * start handlers decode their arguments and then share two routes, which refuse a start while one
 * is running or when the named interview already holds a recording, before calling the service.
 * The stop route ends the recording first and then makes sure the folder of the path it was given
 * exists. The decoder at the end turns the stop command's JSON into its arguments.
 */
#include "recording/recording_wrappers.h"

#include "core/commands/command_registry.h"
#include "core/logging/log.h"
#include "platform/confined_paths.h"
#include "platform/directories.h"
#include "recording/recording_hooks.h"
#include "recording/recording_meeting.h"
#include "recording/recording_service.h"
#include "recording/recording_slots.h"

#include <atomic>
#include <optional>

using tavelo::core::AppHandle;
using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::recording {
namespace fs = std::filesystem;
using platform::confine_to_roots;
using platform::page_file_roots;

namespace {
constexpr std::string_view kLogTarget = "app_lib";

// Two overlapping `start_recording` calls would both pass the flag test before the pipeline sets it.
std::atomic<bool> g_start_claimed{false};

// `exchange` returns the former value, so the first caller gets false and holds the claim, while
// an overlapping one gets true. Only the holder clears the flag on leaving; if a refused call
// cleared it too, a third call could start beside the first.
class StartCallClaim {
public:
    StartCallClaim() { claimed_ = !g_start_claimed.exchange(true); }
    ~StartCallClaim() {
        if (claimed_) g_start_claimed = false;
    }
    StartCallClaim(const StartCallClaim&) = delete;
    StartCallClaim& operator=(const StartCallClaim&) = delete;
    bool claimed() const { return claimed_; }

private:
    bool claimed_ = false;
};

// None / Some("text"), as the log lines show optional values.
std::string show(const std::optional<std::string>& value) {
    return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}

// The interview the page names for this start (if any) must not hold a recording yet.
Result<void> check_start_meeting(AppHandle& app) {
    // A start that names no interview passes. Otherwise the id comes from the scope that the
    // command handler opened, so this has to be called while that scope is alive.
    auto meeting_id = start_meeting_id();
    return meeting_id ? check_meeting_unrecorded(app, *meeting_id) : Result<void>{};
}

// Takes the devices route even when neither device is named, unlike start_with_device_routing. The
// claim is held until the service has answered.
Result<Json> start_recording(AppHandle& app, std::optional<std::string> mic,
                             std::optional<std::string> system, std::optional<std::string> meeting) {
    LOG_INFO("🔥 CALLED start_recording with meeting: {}", show(meeting));
    LOG_INFO("📋 Backend received parameters - mic: {}, system: {}, meeting: {}", show(mic), show(system),
             show(meeting));
    auto recording = recording_service();
    StartCallClaim claim;
    if (!claim.claimed() || recording->is_recording()) return make_error("Recording already in progress");
    if (auto unrecorded = check_start_meeting(app); !unrecorded) return std::move(unrecorded).take_error();
    auto started =
        recording->start_with_devices_and_meeting(app, std::move(mic), std::move(system), std::move(meeting));
    if (!started) {
        LOG_ERROR("Failed to start audio recording: {}", started.error());
        // The text gains a prefix but the kind is kept, so the caller can still tell a missing
        // device from a missing model.
        return make_error(started.error_kind(), "Failed to start recording: " + started.error());
    }
    notify_recording_changed(app);
    LOG_INFO("Recording started successfully");
    return Json(nullptr);
}

Result<Json> start_with_device_routing(AppHandle& app, std::optional<std::string> mic,
                                       std::optional<std::string> system,
                                       std::optional<std::string> meeting) {
    LOG_INFO("🚀 CALLED start_recording_with_devices_and_meeting - Mic: {}, System: {}, Meeting: {}",
             show(mic), show(system), show(meeting));
    auto recording = recording_service();
    // The running recording is named first, before anything about the interview.
    if (recording->is_recording()) {
        LOG_ERROR("Failed to start recording via command: Recording already in progress");
        return make_error("Recording already in progress");
    }
    if (auto unrecorded = check_start_meeting(app); !unrecorded) {
        LOG_ERROR("Failed to start recording via command: {}", unrecorded.error());
        return std::move(unrecorded).take_error();
    }
    Result<void> started;
    // The default route is taken only when both names are absent. With a microphone "X" and no
    // system device, the call goes to the devices route with the system device left empty.
    if (!mic && !system) {
        LOG_INFO("No devices specified, starting with defaults and meeting: {}", show(meeting));
        started = recording->start_with_meeting_name(app, std::move(meeting));
    } else {
        LOG_INFO("Starting with specified devices: mic={}, system={}, meeting={}", show(mic), show(system),
                 show(meeting));
        started = recording->start_with_devices_and_meeting(app, std::move(mic), std::move(system),
                                                            std::move(meeting));
    }
    if (!started) {
        LOG_ERROR("Failed to start recording via command: {}", started.error());
        return std::move(started).take_error();
    }
    LOG_INFO("Recording started successfully via command");
    return Json(nullptr);
}

// The page sends a path under the app data folder; only there or under the recordings root may we create
// folders.
Result<void> ensure_save_folder(const std::string& save_path) {
    fs::path folder = fs::path(save_path).parent_path();
    // A bare file name such as "a.wav" has no parent folder, so there is nothing to create.
    if (folder.empty()) return {};
    std::error_code ec;
    // With an error code, `exists` does not throw; if the check itself fails it returns false and
    // the code goes on to the creation step, which reports its own error.
    if (fs::exists(folder, ec)) return {};
    auto confined = confine_to_roots(folder, page_file_roots());
    if (!confined) return make_error("Failed to create save directory: " + confined.error());
    LOG_INFO("Creating directory: \"{}\"", folder.string());
    // Creates the path that confine_to_roots returned, not the one the page sent.
    if (auto made = platform::create_private_dirs(*confined); !made)
        return make_error("Failed to create save directory: " + made.error());
    return {};
}

Result<Json> stop_recording(AppHandle& app, const RecordingArgs& args) {
    LOG_INFO("Attempting to stop recording...");
    auto recording = recording_service();
    // Nothing to stop counts as success, so a repeated stop does not show the page an error.
    if (!recording->is_recording()) {
        LOG_INFO("Recording is already stopped");
        return Json(nullptr);
    }
    auto stopped = recording->stop(app, args.save_path);
    // Sent before the result is looked at, so listeners look again after a failed stop too.
    notify_recording_changed(app);
    if (!stopped) {
        LOG_ERROR("Failed to stop audio recording: {}", stopped.error());
        return make_error("Failed to stop recording: " + stopped.error());
    }
    // Comes after the stop, so a bad path cannot keep the recording running. An error from here
    // therefore means that the recording has ended but its folder could not be made.
    if (auto folder = ensure_save_folder(args.save_path); !folder) {
        LOG_ERROR("{}", folder.error());
        return std::move(folder).take_error();
    }
    return Json(nullptr);
}

}  // namespace

void register_recording_wrappers(CommandRegistry& registry) {
    registry.bind("start_recording", [](CommandArgs& args) -> Result<Json> {
        auto mic = args.optional<std::string>("micDeviceName");
        auto system = args.optional<std::string>("systemDeviceName");
        auto meeting = args.optional<std::string>("meetingName");
        // Must be a named object: a temporary would end at the semicolon, before start_recording
        // asks for the interview's id.
        StartMeetingScope recorded_for(checked_meeting_id(args.optional<std::string>("meetingId")));
        return start_recording(args.app(), std::move(mic), std::move(system), std::move(meeting));
    });
    registry.bind("start_recording_with_devices", [](CommandArgs& args) -> Result<Json> {
        auto mic = args.optional<std::string>("micDeviceName");
        auto system = args.optional<std::string>("systemDeviceName");
        // This command takes no meeting: it passes no name and opens no StartMeetingScope.
        return start_with_device_routing(args.app(), std::move(mic), std::move(system), std::nullopt);
    });
    registry.bind("start_recording_with_devices_and_meeting", [](CommandArgs& args) -> Result<Json> {
        auto mic = args.optional<std::string>("micDeviceName");
        auto system = args.optional<std::string>("systemDeviceName");
        auto meeting = args.optional<std::string>("meetingName");
        StartMeetingScope recorded_for(checked_meeting_id(args.optional<std::string>("meetingId")));
        return start_with_device_routing(args.app(), std::move(mic), std::move(system), std::move(meeting));
    });
    registry.bind("stop_recording", [](CommandArgs& args) -> Result<Json> {
        auto recording_args = args.required<RecordingArgs>("args");
        return stop_recording(args.app(), recording_args);
    });  // The program's end answers every start that has arrived, however far it got.
    // These names must match the bindings above. A new start command left out of this list would
    // not be held from its arrival, so the program's end could miss it while no worker has begun
    // it.
    for (const char* start :
         {"start_recording", "start_recording_with_devices", "start_recording_with_devices_and_meeting"})
        registry.hold_on_arrival(start, start_arrived);
}

}  // namespace tavelo::recording

namespace tavelo::core {

// Accepts both forms of the struct: {"save_path": "x"} and ["x"]. Other fields of an object are
// ignored, but an array must have exactly one element; two give "invalid length 2, expected struct
// RecordingArgs with 1 element". `path` points into `value` and copies nothing.
Result<recording::RecordingArgs> ArgDecoder<recording::RecordingArgs>::decode(const Json& value) {
    const Json* path = nullptr;
    if (value.is_object()) {
        auto it = value.find("save_path");
        if (it == value.end()) return make_error("missing field `save_path`");
        path = &*it;
    } else if (value.is_array()) {
        if (value.size() != 1)
            return make_error(
                fmt::format("invalid length {}, expected struct RecordingArgs with 1 element", value.size()));
        path = &value[0];
    } else {
        return make_error(invalid_type(value, "struct RecordingArgs"));
    }
    // Both forms end here, so a `save_path` that is not a string gets the string decoder's own
    // error.
    auto text = ArgDecoder<std::string>::decode(*path);
    if (!text) return std::move(text).take_error();
    return recording::RecordingArgs{std::move(text).value()};
}

}  // namespace tavelo::core
