#pragma once

#include <functional>
#include <string>

namespace tavelo {

class CommandRegistry;

// Binds `get_openrouter_models`. `gateway_base_url` gives the gateway origin (a deployment setting)
// at the time of each call.
void register_llm_commands(CommandRegistry& registry, std::function<std::string()> gateway_base_url);

}  // namespace tavelo
