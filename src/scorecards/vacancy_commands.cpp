// Vacancies: create (with every default block attached), read one, list all.
#include "core/commands/command_registry.h"
#include "core/logging/log.h"
#include "database/database_manager.h"
#include "database/repositories/candidate_repository.h"
#include "scorecards/command_support.h"

using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::scorecards {
namespace {
constexpr std::string_view kLogTarget = "app_lib::scorecard::vacancy";
}

// Binds three handlers that share no state of their own; each takes the database from the managed
// state when called.
void register_vacancy_commands(CommandRegistry& registry) {
    registry.bind("create_vacancy", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto name = args.required<std::string>("name");
        auto description = args.required<std::string>("description");
        // Both lengths are checked before anything is logged or stored. The name comes first, so
        // when both are too long the error is about the name.
        if (auto ok = check_length("Name", name, kMaxNameChars); !ok) return std::move(ok).take_error();
        if (auto ok = check_length("Description", description, kMaxLongTextChars); !ok)
            return std::move(ok).take_error();
        // Names are personal data: debug level only.
        LOG_DEBUG("create_vacancy called with name: {}", name);
        // The repository's texts are the command's: the duplicate name, begin, insert, links, commit.
        auto id = database::VacancyRepository::create_with_default_blocks(state->db, name, description);
        // Passed on without a prefix, unlike the failures of the two reading commands below.
        if (!id) return std::move(id).take_error();
        // The reply is just the new id; the full record comes from get_vacancy.
        return Json(*id);
    });

    registry.bind("get_vacancy", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        auto id = args.required<std::string>("vacancyId");
        LOG_INFO("get_vacancy called with id: {}", id);
        auto vacancy =
            with_action(database::VacancyRepository::get_by_id(state->db, id), "Failed to get vacancy");
        if (!vacancy) return std::move(vacancy).take_error();
        // A read that worked but found no row is an empty optional inside a successful result.
        // Both layers must be tested before the double dereference below.
        if (!*vacancy) return make_error("Vacancy not found");
        return (*vacancy)->to_json();
    });

    registry.bind("get_vacancies", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<database::AppState>("state");
        LOG_INFO("get_vacancies called");
        auto all = with_action(database::VacancyRepository::get_all(state->db), "Failed to get vacancies");
        if (!all) return std::move(all).take_error();
        // Starts as an array so that having no vacancies answers [] and not null.
        Json reply = Json::array();
        for (const auto& v : *all) reply.push_back(v.to_json());
        return reply;
    });
}

}  // namespace tavelo::scorecards
