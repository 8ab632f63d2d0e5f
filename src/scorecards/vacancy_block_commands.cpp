// A vacancy's blocks: list, attach a library block, create one for the vacancy, unlink, switch on or off.
#include "core/commands/command_registry.h"
#include "core/logging/log.h"
#include "database/database_manager.h"
#include "database/repositories/candidate_repository.h"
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

// Binds five handlers that keep nothing between calls: each takes the database from the managed
// state and its ids from the arguments. The argument keys, such as "vacancyId", are the contract
// with the caller, so renaming one here breaks that caller.
void register_vacancy_block_commands(CommandRegistry& registry) {
    using database::VacancyScorecardBlockRepository;

    registry.bind("get_vacancy_blocks", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto vacancy_id = args.required<std::string>("vacancyId");
        LOG_INFO("get_vacancy_blocks called with vacancy_id: {}", vacancy_id);
        auto blocks =
            with_action(VacancyScorecardBlockRepository::get_blocks_for_vacancy(state->db, vacancy_id),
                        "Failed to get vacancy blocks");
        if (!blocks) return std::move(blocks).take_error();
        // Starts as an array, so a vacancy with no blocks answers [] and not null.
        Json reply = Json::array();
        for (const auto& b : *blocks) reply.push_back(b.to_json());
        return reply;
    });

    registry.bind("attach_library_block", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto vacancy_id = args.required<std::string>("vacancyId");
        auto block_id = args.required<std::string>("blockId");
        LOG_INFO("attach_library_block called with vacancy_id: {}, block_id: {}", vacancy_id, block_id);
        // The block must already exist: only the pair of ids is handed over, with no name or
        // prompt. The text given to with_action is this command's own wording for a failure.
        auto done =
            with_action(VacancyScorecardBlockRepository::attach_block(state->db, vacancy_id, block_id),
                        "Failed to attach library block");
        if (!done) return std::move(done).take_error();
        return Json();
    });

    registry.bind("create_custom_block", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto vacancy_id = args.required<std::string>("vacancyId");
        auto name = args.required<std::string>("name");
        auto prompt = args.required<std::string>("prompt");
        // Both texts are checked before the repository is called, so a refused name or prompt
        // creates nothing.
        if (auto ok = check_block_texts(name, prompt); !ok) return std::move(ok).take_error();
        // The name is logged at debug level and the prompt not at all, unlike the ids and the flag
        // that the other commands log at info.
        LOG_DEBUG("create_custom_block called with vacancy_id: {}, name: {}", vacancy_id, name);
        auto id =
            with_action(VacancyScorecardBlockRepository::create_custom(state->db, vacancy_id, name, prompt),
                        "Failed to create custom block");
        if (!id) return std::move(id).take_error();
        // Hands back the id the repository returned, so the caller need not list the blocks again
        // to find it.
        return Json(*id);
    });

    registry.bind("remove_custom_block", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto vacancy_id = args.required<std::string>("vacancyId");
        auto block_id = args.required<std::string>("blockId");
        LOG_INFO("remove_custom_block called with vacancy_id: {}, block_id: {}", vacancy_id, block_id);
        // Removal goes by the pair of ids, not by the block alone, so both arguments are needed.
        auto done =
            with_action(VacancyScorecardBlockRepository::remove_block(state->db, vacancy_id, block_id),
                        "Failed to remove custom block");
        if (!done) return std::move(done).take_error();
        return Json();
    });

    registry.bind("toggle_vacancy_block", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto vacancy_id = args.required<std::string>("vacancyId");
        auto block_id = args.required<std::string>("blockId");
        auto enabled = args.required<bool>("enabled");
        LOG_INFO("toggle_vacancy_block called with vacancy_id: {}, block_id: {}, enabled: {}", vacancy_id,
                 block_id, enabled);
        // The answer has two layers: an error means the database call failed, while a false value
        // means the call worked but matched nothing to switch.
        auto linked = with_action(
            VacancyScorecardBlockRepository::toggle_block(state->db, vacancy_id, block_id, enabled),
            "Failed to toggle vacancy block");
        if (!linked) return std::move(linked).take_error();
        if (!*linked) {
            // A false answer does not say which id was wrong, so the vacancy is read just to
            // choose the message. With an unknown vacancy "v9" the reply is "Vacancy not found";
            // with a known "v1" and an unmatched block "b9" it names the block. This read can fail
            // too, and then reports the toggle's failure text.
            auto vacancy = with_action(database::VacancyRepository::get_by_id(state->db, vacancy_id),
                                       "Failed to toggle vacancy block");
            if (!vacancy) return std::move(vacancy).take_error();
            if (!*vacancy) return make_error("Vacancy not found");
            // Reached whenever the vacancy exists. The id came in with the request, so it passes
            // through text::echoed before it enters the message.
            return make_error(fmt::format("Block {} not found", text::echoed(block_id)));
        }
        return Json();
    });
}

}  // namespace tavelo::scorecards
