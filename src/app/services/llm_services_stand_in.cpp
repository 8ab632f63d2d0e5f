// Stands in for the LLM subsystem's observability set-up until it lands.
#include "app/services/llm_services.h"

#include "app/logging/log.h"

namespace tavelo {
namespace {
constexpr std::string_view kLogTarget = "app_lib::llm";
}

void init_langfuse_tracer() { LOG_DEBUG("Observability is not available in this build"); }

}  // namespace tavelo
