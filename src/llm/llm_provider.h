#pragma once

#include "util/result.h"

#include <string_view>

namespace tavelo::llm {

// The provider kind of the LLM settings.
enum class LLMProvider { Default, OpenAICompatible, OpenRouter };

// "Default", "openrouter", "OpenAI-Compatible"… (any letter case, nothing trimmed); otherwise
// "Unsupported LLM provider: {}" with the text as received.
util::Result<LLMProvider> llm_provider_from_str(std::string_view text);

// "Default (OpenRouter)", "OpenAI Compatible", "OpenRouter": the text of the client's log lines.
std::string_view display_text(LLMProvider provider);
// "Default", "OpenAICompatible", "OpenRouter": the provider name handed to the call trace.
std::string_view debug_text(LLMProvider provider);

}  // namespace tavelo::llm
