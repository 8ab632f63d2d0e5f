/*
 * Binds the commands that list, read, delete, create and edit meetings. The handlers are thin:
 * they take their arguments, log the call, pass the work to MeetingsRepository with the database
 * from the shared AppState, and turn the result into JSON or an error text. Where the repository
 * reports success but no matching meeting, the delete and title commands make that an error of
 * their own. No state is kept here between calls.
 */
#include "core/commands/command_registry.h"
#include "core/logging/log.h"
#include "database/api/api_commands.h"
#include "database/repositories/meetings_repository.h"

using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::database::api {
namespace {
constexpr std::string_view kLogTarget = "app_lib::api";
}

void register_meeting_commands(CommandRegistry& registry) {
    registry.bind("api_get_meetings", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<AppState>("state");
        auto token = args.optional<std::string>("authToken");
        // Logs only whether a token was given, never its value; the other handlers that take one
        // do the same.
        LOG_INFO("api_get_meetings called with auth_token(native) : {}", token.has_value());
        auto meetings = MeetingsRepository::get_meetings(state->db);
        if (!meetings) {
            LOG_ERROR("Error getting meetings: {}", meetings.error());
            // The repository's error goes to the caller as it is, without the prefix the other
            // commands add. take_error moves out of the result, so the log line that reads the
            // error has to come first.
            return std::move(meetings).take_error();
        }
        // Starts as an explicit array so that a database without meetings answers with [] and not
        // null, and the caller can loop over the reply in both cases. Entries keep the order the
        // repository returned.
        Json reply = Json::array();
        for (const auto& m : *meetings) reply.push_back(meeting_list_entry_json(m));
        LOG_INFO("Successfully got {} meetings", meetings->size());
        return reply;
    });

    registry.bind("api_get_meeting", [](CommandArgs& args) -> Result<Json> {
        auto meeting_id = args.required<std::string>("meetingId");
        auto state = args.managed<AppState>("state");
        auto token = args.optional<std::string>("authToken");
        LOG_INFO("api_get_meeting called(native) for meeting_id: {}, auth_token: {}", meeting_id,
                 token.has_value());
        auto details = MeetingsRepository::get_meeting(state->db, meeting_id);
        if (!details) {
            LOG_ERROR("Error retrieving meeting {}: {}", meeting_id, details.error());
            // A failed lookup has this one exit: the handler does not tell a missing meeting from
            // a database error except through the repository's text after the prefix.
            return make_error("Failed to retrieve meeting: " + details.error());
        }
        LOG_INFO("Successfully retrieved meeting {}", meeting_id);
        return details->to_json();
    });

    registry.bind("api_delete_meeting", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<AppState>("state");
        auto meeting_id = args.required<std::string>("meetingId");
        auto token = args.optional<std::string>("authToken");
        LOG_INFO("api_delete_meeting called for meeting_id(native): {}, auth_token: {}", meeting_id,
                 token.has_value());
        auto deleted = MeetingsRepository::delete_meeting(state->db, meeting_id);
        if (!deleted) {
            LOG_ERROR("Error deleting meeting {}: {}", meeting_id, deleted.error());
            return make_error("Failed to delete meeting: " + deleted.error());
        }
        // The call has two layers: an error means the deletion failed, while a success holding
        // false means that nothing was deleted. The second is reported as an error too, so a
        // caller that repeats a deletion must be ready for a failure reply.
        if (!*deleted) {
            LOG_WARN("Meeting not found or already deleted: {}", meeting_id);
            return make_error("Meeting not found or could not be deleted: " + meeting_id);
        }
        LOG_INFO("Successfully deleted meeting {}", meeting_id);
        return Json{{"message", "Meeting deleted successfully"}, {"status", "success"}};
    });

    registry.bind("api_save_meeting_title", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<AppState>("state");
        auto meeting_id = args.required<std::string>("meetingId");
        auto title = args.required<std::string>("title");
        auto token = args.optional<std::string>("authToken");
        LOG_INFO("api_save_meeting_title called for meeting_id: {}, auth_token: {}", meeting_id,
                 token.has_value());
        auto updated = MeetingsRepository::update_meeting_title(state->db, meeting_id, title);
        if (!updated) {
            LOG_ERROR("Failed to update meeting {}", updated.error());
            return make_error("Failed to update meeting: " + updated.error());
        }
        // False means the update ran but matched no meeting. It must not fall through to the
        // success message, or the caller would believe that the title was stored.
        if (!*updated) {
            std::string text = "No meeting found with id " + meeting_id;
            LOG_ERROR("{}", text);
            // The text is logged before it is moved into the error; after the move its content
            // can't be relied on.
            return make_error(std::move(text));
        }
        LOG_INFO("Successfully saved meeting title");
        return Json{{"message", "Meeting title saved successfully"}};
    });

    registry.bind("api_create_interview", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<AppState>("state");
        auto title = args.required<std::string>("title");
        // Titles are personal data: debug level only.
        LOG_DEBUG("api_create_interview called with title: {}", title);
        auto id = MeetingsRepository::create_meeting(state->db, title);
        if (!id) {
            LOG_ERROR("Failed to create interview: {}", id.error());
            return make_error("Failed to create interview: " + id.error());
        }
        LOG_INFO("Successfully created interview with id: {}", *id);
        // The reply is the bare id, not an object with a message, and it is the id the repository
        // returned for the new meeting.
        return Json(*id);
    });

    registry.bind("api_update_interview_recruitment", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<AppState>("state");
        auto meeting_id = args.required<std::string>("meetingId");
        // Both ids may be left out and then reach the repository as empty optionals. The title is
        // required even when only the candidate or the vacancy is to change.
        auto candidate_id = args.optional<std::string>("candidateId");
        auto vacancy_id = args.optional<std::string>("vacancyId");
        auto title = args.required<std::string>("title");
        LOG_INFO(
            "api_update_interview_recruitment called for meeting_id: {}, candidate_id: {}, vacancy_id: {}",
            meeting_id, debug_optional(candidate_id), debug_optional(vacancy_id));
        LOG_DEBUG("api_update_interview_recruitment title: {}", title);
        auto changed = MeetingsRepository::update_meeting_recruitment(state->db, meeting_id, candidate_id,
                                                                      vacancy_id, title);
        if (!changed) {
            LOG_ERROR("Failed to update interview recruitment: {}", changed.error());
            return make_error("Failed to update interview recruitment: " + changed.error());
        }
        LOG_INFO("Successfully updated interview recruitment: {}", *changed);
        // The repository's value goes back to the caller as it is. Unlike in
        // api_save_meeting_title, there is no branch that turns a negative outcome into an error,
        // so the caller has to look at the reply.
        return Json(*changed);
    });
}

}  // namespace tavelo::database::api
