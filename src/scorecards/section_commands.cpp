// Reading a scorecard and its sections, and storing the user's edit of a section.
#include "core/commands/command_registry.h"
#include "core/logging/log.h"
#include "database/database_manager.h"
#include "database/repositories/scorecard_repository.h"
#include "scorecards/command_support.h"
#include "util/text.h"

#include <fmt/format.h>

namespace tavelo::scorecards {
namespace {
constexpr std::string_view kLogTarget = "app_lib::scorecard::commands";
}

void register_section_commands(CommandRegistry& registry) {
    using db::ScorecardRepository;

    registry.bind("get_scorecard", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<db::AppState>("state");
        auto meeting_id = args.required<std::string>("meetingId");
        auto scorecard = with_action(ScorecardRepository::get_scorecard_by_meeting(state->db, meeting_id),
                                     "Failed to get scorecard");
        if (!scorecard) return std::move(scorecard).take_error();
        return *scorecard ? (*scorecard)->to_json() : Json();
    });

    registry.bind("get_scorecard_sections", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<db::AppState>("state");
        auto scorecard_id = args.required<std::string>("scorecardId");
        auto sections = with_action(ScorecardRepository::get_sections_by_scorecard(state->db, scorecard_id),
                                    "Failed to get scorecard sections");
        if (!sections) return std::move(sections).take_error();
        Json reply = Json::array();
        for (const auto& s : *sections) reply.push_back(s.to_json());
        return reply;
    });

    registry.bind("save_scorecard_section_content", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<db::AppState>("state");
        auto section_id = args.required<std::string>("sectionId");
        auto content = args.required<std::string>("content");
        if (auto ok = check_length("Content", content, kMaxLongTextChars); !ok)
            return std::move(ok).take_error();
        LOG_INFO("save_scorecard_section_content called for section_id: {}", section_id);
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
