#pragma once

#include <functional>
#include <string>

namespace tavelo::core {
class CommandRegistry;
}  // namespace tavelo::core

namespace tavelo::llm {

// Binds `get_openrouter_models`. `gateway_url` gives the gateway's deployment setting (its origin, or
// that origin's "/api/v1" base) at the time of each call.
void register_llm_commands(core::CommandRegistry& registry, std::function<std::string()> gateway_url);

}  // namespace tavelo::llm
