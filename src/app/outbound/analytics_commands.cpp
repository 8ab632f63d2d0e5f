/*
 * Connects the pages' analytics commands to the operations in the analytics namespace. Each
 * handler reads its arguments by camelCase name, calls one operation and answers with JSON null,
 * or with a boolean for is_analytics_enabled. The two operations that return a Result pass their
 * error on as the command's error. The handlers capture nothing, so they share no state of their
 * own.
 */
#include "app/outbound/analytics_commands.h"

#include "app/outbound/analytics.h"
#include "core/commands/command_registry.h"

using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::util::Json;
using tavelo::util::Result;

namespace tavelo::app {

void register_outbound_commands(CommandRegistry& registry) {
    registry.bind("init_analytics", [](CommandArgs&) -> Result<Json> {
        analytics::init_analytics();
        return Json(nullptr);
    });
    registry.bind("disable_analytics", [](CommandArgs&) -> Result<Json> {
        analytics::disable_analytics();
        return Json(nullptr);
    });
    registry.bind("is_analytics_enabled",
                  [](CommandArgs&) -> Result<Json> { return Json(analytics::is_analytics_enabled()); });
    registry.bind("set_analytics_distinct_id", [](CommandArgs& args) -> Result<Json> {
        auto id = args.required<std::string>("distinctId");
        // A failed Result must leave through this return; falling through to the null below would
        // tell the page that the id was stored.
        if (auto set = analytics::set_analytics_distinct_id(std::move(id)); !set)
            return std::move(set).take_error();
        return Json(nullptr);
    });
    registry.bind("track_meeting_ended", [](CommandArgs& args) -> Result<Json> {
        analytics::MeetingEndedFigures f;
        f.transcription_provider = args.required<std::string>("transcriptionProvider");
        f.transcription_model = args.required<std::string>("transcriptionModel");
        f.summary_provider = args.required<std::string>("summaryProvider");
        f.summary_model = args.required<std::string>("summaryModel");
        // The one figure a page may leave out: its absence is passed on as it is, so an unknown
        // total stays distinct from a duration of 0.
        f.total_duration_seconds = args.optional<double>("totalDurationSeconds");
        f.active_duration_seconds = args.required<double>("activeDurationSeconds");
        f.pause_duration_seconds = args.required<double>("pauseDurationSeconds");
        f.microphone_device_type = args.required<std::string>("microphoneDeviceType");
        f.system_audio_device_type = args.required<std::string>("systemAudioDeviceType");
        f.chunks_processed = args.required<std::uint64_t>("chunksProcessed");
        f.transcript_segments_count = args.required<std::uint64_t>("transcriptSegmentsCount");
        f.had_fatal_error = args.required<bool>("hadFatalError");
        // The figures are complete before this call, so an event is never tracked from a
        // half-filled struct.
        if (auto sent = analytics::track_meeting_ended(f); !sent) return std::move(sent).take_error();
        return Json(nullptr);
    });
}

}  // namespace tavelo::app
