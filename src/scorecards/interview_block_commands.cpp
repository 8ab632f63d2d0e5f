// An interview's blocks: read (filled from the vacancy or the defaults on first use), add a library block,
// remove a custom one, hide or show, rebuild, and create a block for the interview.
#include "core/commands/command_registry.h"
#include "core/logging/log.h"
#include "database/database_manager.h"
#include "database/repositories/scorecard_block_repository.h"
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
constexpr std::string_view kLogTarget = "app_lib::scorecard::blocks";
}

// Each command works on the rows of one interview, addressed by `meetingId`, and mostly by
// `blockId` within it. The rules about which rows exist live in the repository; the bodies here
// order its calls, put the command's text before its errors and turn a missing row into an error.
void register_interview_block_commands(CommandRegistry& registry) {
    using database::InterviewScorecardBlockRepository;

    // A read that may also write: the interview's rows are made on the first call, so a page needs
    // no separate step to set them up.
    registry.bind("get_interview_blocks", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto meeting_id = args.required<std::string>("meetingId");
        auto vacancy_id = args.optional<std::string>("vacancyId");
        LOG_INFO("get_interview_blocks called with meeting_id: {}, vacancy_id: {}", meeting_id,
                 debug_optional(vacancy_id));
        // Two first reads at once are serialised by the repository; the second finds the rows there.
        auto filled = with_action(
            InterviewScorecardBlockRepository::init_for_interview(state->db, meeting_id, vacancy_id),
            "Failed to init interview blocks");
        // Without a successful fill the list is not read, as it could come back empty and look
        // like an interview without blocks.
        if (!filled) return std::move(filled).take_error();
        // Read back from the store in each case, so the first call and the later ones reply from
        // the same source.
        auto blocks = with_action(InterviewScorecardBlockRepository::get_blocks(state->db, meeting_id),
                                  "Failed to get interview blocks");
        if (!blocks) return std::move(blocks).take_error();
        Json reply = Json::array();
        for (const auto& b : *blocks) reply.push_back(b.to_json());
        return reply;
    });

    registry.bind("add_interview_block", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto meeting_id = args.required<std::string>("meetingId");
        auto block_id = args.required<std::string>("blockId");
        LOG_INFO("add_interview_block called with meeting_id: {}, block_id: {}", meeting_id, block_id);
        auto added =
            with_action(InterviewScorecardBlockRepository::add_block(state->db, meeting_id, block_id),
                        "Failed to add interview block");
        // Leaving here keeps the usage count as it was: a block that could not be added is not
        // counted as used.
        if (!added) return std::move(added).take_error();
        // Counted on every add, also when the block was already on the interview.
        auto counted = with_action(database::ScorecardBlockRepository::increment_usage(state->db, block_id),
                                   "Failed to increment usage count");
        // The block has been added by now, so an error from here concerns the count alone.
        if (!counted) return std::move(counted).take_error();
        return Json();
    });

    registry.bind("remove_interview_block", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto meeting_id = args.required<std::string>("meetingId");
        auto block_id = args.required<std::string>("blockId");
        // Only ids are logged at info level in these commands; a block's name appears in the debug
        // line of `create_interview_custom_block`.
        LOG_INFO("remove_interview_block called with meeting_id: {}, block_id: {}", meeting_id, block_id);
        auto done =
            with_action(InterviewScorecardBlockRepository::remove_block(state->db, meeting_id, block_id),
                        "Failed to remove interview block");
        if (!done) return std::move(done).take_error();
        return Json();
    });

    registry.bind("set_interview_block_visibility", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto meeting_id = args.required<std::string>("meetingId");
        auto block_id = args.required<std::string>("blockId");
        // The wanted state itself, not a toggle, so sending the same request twice leaves the
        // block as the first one set it.
        auto visible = args.required<bool>("visible");
        LOG_INFO("set_interview_block_visibility called with meeting_id: {}, block_id: {}, visible: {}",
                 meeting_id, block_id, visible);
        auto found = with_action(
            InterviewScorecardBlockRepository::set_visibility(state->db, meeting_id, block_id, visible),
            "Failed to set interview block visibility");
        if (!found) return std::move(found).take_error();
        // False means that no row matched this meeting and block. The id comes from the page, so
        // it goes into the message through `text::echoed`.
        if (!*found) return make_error(fmt::format("Block {} not found", text::echoed(block_id)));
        return Json();
    });

    // Unlike `get_interview_blocks`, which keeps rows it finds, this rebuilds them, so the page
    // must pass the vacancy the interview should now follow, or none.
    registry.bind("reinit_interview_blocks", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto meeting_id = args.required<std::string>("meetingId");
        auto vacancy_id = args.optional<std::string>("vacancyId");
        LOG_INFO("reinit_interview_blocks called with meeting_id: {}, vacancy_id: {}", meeting_id,
                 debug_optional(vacancy_id));
        // One transaction: a failure part-way keeps the rows the interview had.
        auto done = with_action(InterviewScorecardBlockRepository::reinit(state->db, meeting_id, vacancy_id),
                                "Failed to reinit interview blocks");
        if (!done) return std::move(done).take_error();
        // The reply carries no blocks; a page that wants the rebuilt list asks
        // `get_interview_blocks` for it.
        return Json();
    });

    registry.bind("create_interview_custom_block", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto meeting_id = args.required<std::string>("meetingId");
        auto name = args.required<std::string>("name");
        auto prompt = args.required<std::string>("prompt");
        // The checks come before the log line and the store. The name is text a user typed, so it
        // is logged at debug level only.
        if (auto ok = check_block_texts(name, prompt); !ok) return std::move(ok).take_error();
        LOG_DEBUG("create_interview_custom_block called with meeting_id: {}, name: {}", meeting_id, name);
        // One transaction: a block that cannot be linked is not kept. The repository's texts name the step.
        auto id = InterviewScorecardBlockRepository::create_custom(state->db, meeting_id, name, prompt);
        // Passed on without `with_action`, because a prefix here would only repeat what the
        // repository's own text says.
        if (!id) return std::move(id).take_error();
        return Json(*id);
    });
}

}  // namespace tavelo::scorecards
