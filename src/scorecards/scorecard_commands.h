#pragma once

#include "llm/llm_client.h"

#include <chrono>
#include <functional>

namespace tavelo::core {
class CommandRegistry;
}  // namespace tavelo::core

namespace tavelo::scorecards {

// How the scorecard operations reach the model: the deployment's gateway and the overall bound of one
// request (connect is always 10 s).
struct ScorecardLlmSettings {
    llm::LlmGateway gateway;
    std::chrono::milliseconds request_timeout{300'000};
};

// Binds the scorecard, block, vacancy and candidate commands. They reach the database through the managed
// `AppState`; `llm_settings` is read at each operation.
void register_scorecard_commands(core::CommandRegistry& registry,
                                 std::function<ScorecardLlmSettings()> llm_settings);

}  // namespace tavelo::scorecards
