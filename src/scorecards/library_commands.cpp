// The block library: list, defaults, create, update and delete. Default blocks never change here: the
// update and delete statements themselves carry `is_default` = 0.
#include "core/commands/command_registry.h"
#include "core/logging/log.h"
#include "database/database_manager.h"
#include "database/repositories/scorecard_block_repository.h"
#include "scorecards/command_support.h"
#include "util/text.h"

#include <fmt/format.h>

#include <vector>

using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;
namespace text = tavelo::util::text;

namespace tavelo::scorecards {
namespace {
// Each handler takes the managed `AppState`, reads its arguments, calls the repository and passes
// the result through with_action together with the text for that action. A failure goes back as
// the handler's error; a success becomes the JSON reply: an array of blocks, the id of the created
// block, or an empty value. Create and update check the name and prompt before they reach the
// database. The handlers keep nothing between calls, so they depend on no order among themselves.
constexpr std::string_view kLogTarget = "app_lib::scorecard::blocks";

// Starting from Json::array() makes an empty library answer with an empty list, so callers can
// iterate the reply without a special case.
Json block_list(const std::vector<database::ScorecardBlockModel>& blocks) {
    Json reply = Json::array();
    for (const auto& b : blocks) reply.push_back(b.to_json());
    return reply;
}
}  // namespace

void register_library_commands(CommandRegistry& registry) {
    registry.bind("get_block_library", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        LOG_INFO("get_block_library called");
        auto blocks = with_action(database::ScorecardBlockRepository::get_library(state->db),
                                  "Failed to get block library");
        if (!blocks) return std::move(blocks).take_error();
        return block_list(*blocks);
    });

    registry.bind("get_default_scorecard_blocks", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        LOG_INFO("get_default_scorecard_blocks called");
        auto blocks = with_action(database::ScorecardBlockRepository::get_defaults(state->db),
                                  "Failed to get default scorecard blocks");
        if (!blocks) return std::move(blocks).take_error();
        return block_list(*blocks);
    });

    registry.bind("create_library_block", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto name = args.required<std::string>("name");
        auto prompt = args.required<std::string>("prompt");
        // Runs before the log line and the write, so refused texts end the command with the
        // check's own error and no block is created.
        if (auto ok = check_block_texts(name, prompt); !ok) return std::move(ok).take_error();
        // Names go to the log at debug level only; prompts never.
        LOG_DEBUG("create_library_block called with name: {}", name);
        auto id = with_action(database::ScorecardBlockRepository::create(state->db, name, prompt),
                              "Failed to create library block");
        if (!id) return std::move(id).take_error();
        return Json(*id);
    });

    registry.bind("update_library_block", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto block_id = args.required<std::string>("blockId");
        auto name = args.required<std::string>("name");
        auto prompt = args.required<std::string>("prompt");
        // The same check as on create, so an edit cannot bring in texts that create would refuse.
        if (auto ok = check_block_texts(name, prompt); !ok) return std::move(ok).take_error();
        LOG_DEBUG("update_library_block called with block_id: {}, name: {}", block_id, name);
        auto changed =
            with_action(database::ScorecardBlockRepository::update(state->db, block_id, name, prompt),
                        "Failed to update library block");
        if (!changed) return std::move(changed).take_error();
        // An update that changed nothing is not yet an error: the id may name a default block or
        // no block at all. The second read, made only in this case, tells the two apart.
        if (!*changed) {
            // A default block is left as it is without complaint; an id that names no block is an error.
            auto block = with_action(database::ScorecardBlockRepository::get_by_id(state->db, block_id),
                                     "Failed to update library block");
            if (!block) return std::move(block).take_error();
            // Two levels are tested: the line above handles a read that failed, this one a read
            // that worked but found no block.
            if (!*block) return make_error(fmt::format("Block {} not found", text::echoed(block_id)));
        }
        // Reached both after a real change and for an untouched default block, so the reply does
        // not tell the caller which it was.
        return Json();
    });

    registry.bind("delete_library_block", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto block_id = args.required<std::string>("blockId");
        LOG_INFO("delete_library_block called with block_id: {}", block_id);
        // Only a failed call becomes an error here; unlike update, no second read follows to tell
        // a default or unknown block from a deleted one.
        auto done = with_action(database::ScorecardBlockRepository::remove(state->db, block_id),
                                "Failed to delete library block");
        if (!done) return std::move(done).take_error();
        return Json();
    });
}

}  // namespace tavelo::scorecards
