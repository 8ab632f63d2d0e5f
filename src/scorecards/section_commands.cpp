// Reading a scorecard and its sections, and storing the user's edit of a section.
#include "core/commands/command_registry.h"
#include "core/logging/log.h"
#include "database/database_manager.h"
#include "database/repositories/scorecard_repository.h"
#include "scorecards/command_support.h"
#include "util/text.h"

#include <fmt/format.h>

using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;
namespace text = tavelo::util::text;

namespace tavelo::scorecards {
namespace {
constexpr std::string_view kLogTarget = "app_lib::scorecard::commands";

// A whole run stores a new scorecard in place of the meeting's one when it ends: an edit saved meanwhile,
// from a page that did not know of the run, would be replaced without a word.
Result<void> refuse_while_a_run_owns_the_meeting(const database::DatabaseManager& db, const LiveRuns& live,
                                                 const std::string& section_id) {
    auto meeting = database::ScorecardRepository::get_meeting_of_section(db, section_id);
    if (!meeting) return make_error("Failed to save scorecard section: " + meeting.error());
    if (*meeting && live.meeting_running(**meeting))
        return make_error(
            "Scorecard generation in progress: the section cannot be edited until the new scorecard is "
            "stored");
    return {};
}

}  // namespace

void register_section_commands(CommandRegistry& registry, std::shared_ptr<const LiveRuns> live) {
    using database::ScorecardRepository;

    registry.bind("get_scorecard", [live](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto meeting_id = args.required<std::string>("meetingId");
        auto scorecard = with_action(ScorecardRepository::get_scorecard_by_meeting(state->db, meeting_id),
                                     "Failed to get scorecard");
        if (!scorecard) return std::move(scorecard).take_error();
        if (!*scorecard) return Json();
        // Unfinished with no run of this process behind it: that run ended with an earlier process (or
        // its task died), so it is failed here and the page offers to generate again.
        database::ScorecardModel& found = **scorecard;
        if ((found.status == "generating" || found.status == "pending") &&
            !live->meeting_running(meeting_id)) {
            auto failed = ScorecardRepository::fail_unfinished_generation(state->db, found.id);
            if (!failed) return make_error("Failed to get scorecard: " + failed.error());
            if (*failed)
                LOG_WARN("Scorecard {} was left {} by a run that ended; marked failed", found.id,
                         found.status);
            // Read again: a run that finished meanwhile stored its own final status.
            scorecard = with_action(ScorecardRepository::get_scorecard_by_meeting(state->db, meeting_id),
                                    "Failed to get scorecard");
            if (!scorecard) return std::move(scorecard).take_error();
            if (!*scorecard) return Json();
        }
        Json reply = (*scorecard)->to_json();
        // A whole run of this meeting is under way: a page opened mid-run shows the run and takes no edits.
        // `replacing`: the row read is the earlier scorecard, kept on show until the run's own is stored;
        // without it the row is the run's own (a first generation, or one in place of a failed scorecard).
        if (live->meeting_running(meeting_id)) {
            reply["regenerating"] = true;
            if (live->meeting_replacing(meeting_id)) reply["replacing"] = true;
        }
        return reply;
    });

    registry.bind("get_scorecard_sections", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto scorecard_id = args.required<std::string>("scorecardId");
        auto sections = with_action(ScorecardRepository::get_sections_by_scorecard(state->db, scorecard_id),
                                    "Failed to get scorecard sections");
        if (!sections) return std::move(sections).take_error();
        Json reply = Json::array();
        for (const auto& s : *sections) reply.push_back(s.to_json());
        return reply;
    });

    registry.bind("save_scorecard_section_content", [live](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto section_id = args.required<std::string>("sectionId");
        auto content = args.required<std::string>("content");
        if (auto ok = check_length("Content", content, kMaxLongTextChars); !ok)
            return std::move(ok).take_error();
        LOG_INFO("save_scorecard_section_content called for section_id: {}", section_id);
        if (auto free = refuse_while_a_run_owns_the_meeting(state->db, *live, section_id); !free)
            return std::move(free).take_error();
        // Marks the section edited; its status stays ("failed" and edited is a valid pair).
        auto found = with_action(ScorecardRepository::save_section_edit(state->db, section_id, content),
                                 "Failed to save scorecard section");
        if (!found) return std::move(found).take_error();
        // An edit that reached no section is lost: the page must not show it as saved.
        if (!*found) return make_error(fmt::format("Section {} not found", text::echoed(section_id)));
        return Json();
    });
}

}  // namespace tavelo::scorecards
