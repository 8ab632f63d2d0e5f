#include "scorecards/scorecard_commands.h"

#include "scorecards/command_support.h"

namespace tavelo {

void register_scorecard_commands(CommandRegistry& registry) {
    scorecards::register_vacancy_commands(registry);
    scorecards::register_candidate_commands(registry);
    scorecards::register_library_commands(registry);
    scorecards::register_vacancy_block_commands(registry);
    scorecards::register_interview_block_commands(registry);
}

}  // namespace tavelo
