/*
 * Decodes transcript segments from JSON and binds the commands that save and search transcripts.
 * On a save the raw segments are decoded one by one into a request, the request goes to
 * TranscriptsRepository, and only after a successful save is the transcript hook told of the
 * folder and the meeting id. A search passes its query to the same repository and returns the hits
 * as a JSON array. The decoder sits in the core namespace because it specializes a template that
 * belongs there.
 */
#include "core/commands/command_registry.h"
#include "core/logging/log.h"
#include "database/api/api_commands.h"
#include "database/repositories/transcripts_repository.h"
#include "database/transcript_saved_hook.h"

#include <fmt/format.h>

using tavelo::core::ArgDecoder;
using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::core {

// A segment is an object with the fields below, or an array of exactly six values in that order.
template <>
struct ArgDecoder<database::TranscriptSegment> {
    static Result<std::string> text_field(const Json& v) {
        if (!v.is_string()) return make_error(invalid_type(v, "a string"));
        return v.get<std::string>();
    }
    // Both a JSON null and a number are valid; null gives an empty optional. Whole numbers are
    // accepted as well, so 3 becomes the double 3. Text such as "3" is refused, not converted.
    static Result<std::optional<double>> seconds_field(const Json& v) {
        if (v.is_null()) return std::optional<double>();
        if (!v.is_number()) return make_error(invalid_type(v, "f64"));
        return std::optional<double>(v.get<double>());
    }

    static Result<database::TranscriptSegment> decode(const Json& v) {
        // This order is a contract: it gives the positions in the array form and must match the
        // two target lists below, texts first and numbers after them. Moving a name here alone
        // would put values into the wrong fields.
        static constexpr const char* kFields[] = {
            "id", "text", "timestamp", "audio_start_time", "audio_end_time", "duration"};
        // Points into v without copying, so v must outlive the loops below. A null pointer means
        // that the field is absent, which differs from a field present with JSON null. Keys of an
        // object that are not in kFields are ignored.
        const Json* values[6] = {};
        if (v.is_array()) {
            // The array form has no names to show what was left out, so a shorter array is refused
            // even if only the optional times are missing. ["s1", "Hello", "00:01", 1.5, 3, null]
            // is valid and leaves the duration empty.
            if (v.size() != 6)
                return make_error(fmt::format(
                    "invalid length {}, expected struct TranscriptSegment with 6 elements", v.size()));
            for (std::size_t i = 0; i < 6; ++i) values[i] = &v[i];
        } else if (v.is_object()) {
            for (std::size_t i = 0; i < 6; ++i)
                if (auto it = v.find(kFields[i]); it != v.end()) values[i] = &*it;
        } else {
            return make_error(invalid_type(v, "struct TranscriptSegment"));
        }
        database::TranscriptSegment segment;
        std::string* texts[] = {&segment.id, &segment.text, &segment.timestamp};
        for (std::size_t i = 0; i < 3; ++i) {
            // The three texts are required. An absent one is reported as a missing field, while a
            // JSON null passes this test and then fails in text_field with a type error. The first
            // bad field ends the decoding.
            if (!values[i]) return make_error(fmt::format("missing field `{}`", kFields[i]));
            auto text = text_field(*values[i]);
            if (!text) return std::move(text).take_error();
            *texts[i] = std::move(text).value();
        }
        std::optional<double>* numbers[] = {&segment.audio_start_time, &segment.audio_end_time,
                                            &segment.duration};
        for (std::size_t i = 0; i < 3; ++i) {
            // The numbers start at index 3, so i = 1 reads values[4], audio_end_time. An absent
            // number is skipped and its optional stays empty, the same result as for an explicit
            // null.
            if (!values[3 + i]) continue;
            auto number = seconds_field(*values[3 + i]);
            if (!number) return std::move(number).take_error();
            *numbers[i] = *number;
        }
        return segment;
    }
};

}  // namespace tavelo::core

namespace tavelo::database::api {
namespace {
constexpr std::string_view kLogTarget = "app_lib::api";

// Gives "Some(1.5)" for 1.5 and "None" for an empty optional, so that a missing time can be told
// from 0 in the log.
std::string debug_number(const std::optional<double>& value) {
    return value ? fmt::format("Some({})", *value) : "None";
}
}  // namespace

void register_transcript_commands(CommandRegistry& registry) {
    registry.bind("api_save_transcript", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<AppState>("state");
        SaveTranscriptRequest request;
        request.meeting_title = args.required<std::string>("meetingTitle");
        // Taken as raw JSON and decoded in the loop below, which lets this command log a bad
        // segment and answer with its own message.
        auto raw_segments = args.required<std::vector<Json>>("transcripts");
        request.folder_path = args.optional<std::string>("folderPath");
        request.candidate_name = args.optional<std::string>("candidateName");
        request.vacancy_id = args.optional<std::string>("vacancyId");
        request.candidate_id = args.optional<std::string>("candidateId");
        request.meeting_id = args.optional<std::string>("meetingId");
        auto token = args.optional<std::string>("authToken");

        // Titles and names are personal data (debug only); transcript text is never logged.
        LOG_INFO(
            "api_save_transcript called for transcripts: {}, folder_path: {}, vacancy_id: {}, candidate_id: "
            "{}, "
            "meeting_id: {}, auth_token: {}",
            raw_segments.size(), debug_optional(request.folder_path), debug_optional(request.vacancy_id),
            debug_optional(request.candidate_id), debug_optional(request.meeting_id), token.has_value());
        LOG_DEBUG("api_save_transcript meeting: {}, candidate_name: {}", request.meeting_title,
                  debug_optional(request.candidate_name));

        request.segments.reserve(raw_segments.size());
        // Decoding finishes before the repository is called, so one bad segment rejects the whole
        // request and nothing from it is stored.
        for (const auto& raw : raw_segments) {
            auto segment = ArgDecoder<TranscriptSegment>::decode(raw);
            if (!segment) {
                LOG_ERROR("Failed to parse transcript segments: {}", segment.error());
                return make_error(fmt::format(
                    "Invalid transcript data format: {}. Please check the data structure.", segment.error()));
            }
            request.segments.push_back(std::move(segment).value());
        }
        // front() on an empty vector is undefined, hence the guard. An empty list is not an error
        // here and still goes to the repository.
        if (!request.segments.empty()) {
            const auto& first = request.segments.front();
            LOG_DEBUG(
                "First parsed segment: text length={}, audio_start_time={}, audio_end_time={}, duration={}",
                first.text.size(), debug_number(first.audio_start_time), debug_number(first.audio_end_time),
                debug_number(first.duration));
        }

        auto meeting_id = TranscriptsRepository::save_transcript(state->db, request);
        if (!meeting_id) {
            LOG_ERROR("Error saving transcript for meeting {}: {}", debug_optional(request.meeting_id),
                      meeting_id.error());
            return make_error("Failed to save transcript: " + meeting_id.error());
        }
        LOG_INFO("Successfully saved transcript and created meeting with id: {}", *meeting_id);
        // Runs after the save because the hook needs the id that the save returned. An absent or
        // empty folder path skips the hook, and the reply is the same either way.
        if (request.folder_path && !request.folder_path->empty())
            database::notify_transcript_saved(*request.folder_path, *meeting_id);
        return Json{
            {"meeting_id", *meeting_id}, {"message", "Transcript saved successfully"}, {"status", "success"}};
    });

    registry.bind("api_search_transcripts", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<AppState>("state");
        auto query = args.required<std::string>("query");
        auto token = args.optional<std::string>("authToken");
        // At info level only the size of the query in bytes is logged; its text appears at debug
        // level.
        LOG_INFO("api_search_transcripts called with query length: {}, auth_token: {}", query.size(),
                 token.has_value());
        LOG_DEBUG("api_search_transcripts query: '{}'", query);
        auto hits = TranscriptsRepository::search_transcripts(state->db, query);
        if (!hits) {
            LOG_ERROR("Error searching transcripts: {}", hits.error());
            return make_error("Failed to search transcripts: " + hits.error());
        }
        LOG_INFO("Search completed successfully with {} results.", hits->size());
        // An explicit array, so a search without hits answers with [] and not null.
        Json reply = Json::array();
        for (const auto& hit : *hits) reply.push_back(hit.to_json());
        return reply;
    });
}

}  // namespace tavelo::database::api
