/*
 * Wires the command groups to one registry and gives the operations that need it one shared record
 * of live runs. Generation commands get a factory that builds a fresh context from the current
 * settings.
 */
#include "scorecards/scorecard_commands.h"

#include "scorecards/command_support.h"

#include <memory>

using tavelo::core::AppHandle;
using tavelo::core::CommandRegistry;

namespace tavelo::scorecards {

using net::HttpClientOptions;

void register_scorecard_commands(CommandRegistry& registry,
                                 std::function<ScorecardLlmSettings()> llm_settings) {
    // One record of live runs for every operation of this registry.
    auto live = std::make_shared<scorecards::LiveRuns>();
    // The closure holds its own reference to the record, so it outlives this function. Settings
    // are fetched inside the body, so a changed gateway or timeout applies from the next context
    // on.
    auto make_context = [llm_settings = std::move(llm_settings), live](const database::DatabaseManager& db,
                                                                       AppHandle& app) {
        const ScorecardLlmSettings settings = llm_settings();
        HttpClientOptions options = llm::llm_http_client_options();
        options.total_timeout = settings.request_timeout;
        return scorecards::ServiceContext{db, &app, settings.gateway, options, live};
    };
    scorecards::register_vacancy_commands(registry);
    scorecards::register_candidate_commands(registry);
    scorecards::register_library_commands(registry);
    scorecards::register_vacancy_block_commands(registry);
    scorecards::register_interview_block_commands(registry);
    // Must be the same record the generation contexts carry, or the two groups would not see each
    // other's claims.
    scorecards::register_section_commands(registry, live);
    scorecards::register_generation_commands(registry, make_context);
}

}  // namespace tavelo::scorecards
