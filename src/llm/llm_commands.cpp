#include "llm/llm_commands.h"

#include "core/commands/command_registry.h"
#include "llm/llm_client.h"
#include "llm/openrouter_models.h"

using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::core::SyncExecution;
using tavelo::util::Json;
using tavelo::util::Result;

namespace tavelo::llm {

void register_llm_commands(CommandRegistry& registry, std::function<std::string()> gateway_url) {
    // Synchronous for the pages, but its request can take a minute: it replies from the blocking pool so
    // the window never waits on it.
    registry.bind(
        "get_openrouter_models",
        [gateway_url = std::move(gateway_url)](CommandArgs&) -> Result<Json> {
            auto models = llm::get_openrouter_models(llm::gateway_origin(gateway_url()));
            if (!models) return std::move(models).take_error();
            Json reply = Json::array();
            for (const auto& model : *models) reply.push_back(llm::to_json(model));
            return reply;
        },
        SyncExecution::BlockingPool);
}

}  // namespace tavelo::llm
