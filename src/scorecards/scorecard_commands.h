#pragma once

namespace tavelo {

class CommandRegistry;

// Binds the scorecard, block, vacancy and candidate commands. They reach the database through the managed
// `AppState`.
void register_scorecard_commands(CommandRegistry& registry);

}  // namespace tavelo
