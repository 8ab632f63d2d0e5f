// Observability set-up for the LLM calls, read once at start-up.
#include "app/services/llm_services.h"

#include "app/dotenv.h"
#include "core/app_handle.h"
#include "llm/langfuse_tracer.h"
#include "platform/deployment_settings.h"

using tavelo::core::AppHandle;

namespace tavelo::app {

using platform::deployment_settings;

void init_langfuse_tracer(AppHandle& app) {
    llm::init_langfuse_tracer({
        [](const std::string& name) { return lookup_config_value(name); },
        deployment_settings().langfuse_host,
        [&app](std::function<void()> task) { app.runtime().spawn(std::move(task)); },
    });
}

}  // namespace tavelo::app
