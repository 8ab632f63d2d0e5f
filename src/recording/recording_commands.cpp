/*
 * Binds the recording command names to the functions that do the work, and shapes their results
 * into JSON replies. The lambdas hold no state of their own: they read arguments, call through,
 * and turn a missing value into null and a failure into an error. The names and reply keys are
 * what callers depend on, so changing one here needs the same change on their side.
 */
#include "recording/recording_commands.h"

#include "core/commands/command_registry.h"
#include "recording/recording_control.h"
#include "recording/recording_import.h"
#include "recording/recording_meeting.h"

using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::recording {
namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// A success without a value is answered with null, so a caller tells success from failure by the
// error alone.
Result<Json> as_reply(const Result<void>& result) {
    if (!result) return make_error(result.error());
    return Json(nullptr);
}

}  // namespace

void register_recording_commands(CommandRegistry& registry) {
    registry.bind("pause_recording",
                  [](CommandArgs& args) -> Result<Json> { return as_reply(pause_recording(args.app())); });
    registry.bind("resume_recording",
                  [](CommandArgs& args) -> Result<Json> { return as_reply(resume_recording(args.app())); });
    // Reads a flag without waiting, while the paused query below takes the recording slot and can
    // wait behind a running reconnect attempt.
    registry.bind("is_recording", [](CommandArgs&) -> Result<Json> { return Json(is_recording()); });
    registry.bind("is_recording_paused",
                  [](CommandArgs&) -> Result<Json> { return Json(is_recording_paused()); });
    registry.bind("get_recording_state", [](CommandArgs&) -> Result<Json> { return get_recording_state(); });
    registry.bind("get_recording_meeting_name",
                  [](CommandArgs&) -> Result<Json> { return optional_text(get_recording_meeting_name()); });
    // A page loaded during a recording (another tab, a reload, a new web process) learns whose it is.
    registry.bind("get_recording_meeting_id",
                  [](CommandArgs&) -> Result<Json> { return optional_text(get_recording_meeting_id()); });
    // The argument key is in camel case, unlike the command names and reply keys.
    registry.bind("update_recording_meeting_name", [](CommandArgs& args) -> Result<Json> {
        auto meeting_name = args.required<std::string>("meetingName");
        return as_reply(update_recording_meeting_name(meeting_name));
    });
    registry.bind("take_recovered_recordings",
                  [](CommandArgs&) -> Result<Json> { return take_recovery_notices(); });
    // Null as a whole means that no stopped recording is known; inside the object, a field without
    // a value is null by itself.
    registry.bind("get_last_stopped_recording", [](CommandArgs&) -> Result<Json> {
        auto stopped = last_stopped_recording();
        if (!stopped) return Json(nullptr);
        Json reply = Json::object();
        reply["folder_path"] = optional_text(stopped->folder_path);
        reply["meeting_name"] = optional_text(stopped->meeting_name);
        reply["meeting_id"] = optional_text(stopped->meeting_id);
        return reply;
    });
    // A stop whose page ended before it heard of it: stored from the files the core wrote.
    registry.bind("store_stopped_recording", [](CommandArgs& args) -> Result<Json> {
        auto stored = import_stopped_recording(args.app());
        // Nothing stored is answered with null and not with an error, so the caller has to check
        // before reading meeting_id.
        if (!stored) return Json(nullptr);
        Json reply = Json::object();
        reply["meeting_id"] = stored->meeting_id;
        reply["segments"] = stored->segments;
        return reply;
    });
    registry.bind("get_meeting_folder_path",
                  [](CommandArgs&) -> Result<Json> { return optional_text(get_meeting_folder_path()); });
    registry.bind("get_transcript_history",
                  [](CommandArgs&) -> Result<Json> { return get_transcript_history(); });
    registry.bind("get_reconnection_status",
                  [](CommandArgs&) -> Result<Json> { return get_reconnection_status(); });
    registry.bind("poll_audio_device_events",
                  [](CommandArgs&) -> Result<Json> { return poll_audio_device_events(); });
    // Has three outcomes: an error when the attempt could not be made or broke off, true when the
    // device is back, and false when the attempt ran without success. The reply waits for the
    // whole attempt.
    registry.bind("attempt_device_reconnect", [](CommandArgs& args) -> Result<Json> {
        auto device_name = args.required<std::string>("deviceName");
        auto device_type = args.required<std::string>("deviceType");
        auto attempted = attempt_device_reconnect(args.app(), device_name, device_type);
        // The error is moved out because a Result<bool> is not itself the Result<Json> this
        // command returns.
        if (!attempted) return std::move(attempted).take_error();
        return Json(*attempted);
    });
}

}  // namespace tavelo::recording
