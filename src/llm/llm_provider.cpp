#include "llm/llm_provider.h"

#include <fmt/format.h>

#include <string>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::llm {

Result<LLMProvider> llm_provider_from_str(std::string_view text) {
    // ASCII lower-casing matches Unicode lower-casing here: no non-ASCII character lower-cases to a
    // letter of the accepted names (the Kelvin sign's "k" appears in none of them).
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (folded == "default") return LLMProvider::Default;
    if (folded == "openrouter") return LLMProvider::OpenRouter;
    if (folded == "openaicompatible" || folded == "openai_compatible" || folded == "openai-compatible")
        return LLMProvider::OpenAICompatible;
    return make_error(fmt::format("Unsupported LLM provider: {}", text));
}

std::string_view display_text(LLMProvider provider) {
    switch (provider) {
        case LLMProvider::Default: return "Default (OpenRouter)";
        case LLMProvider::OpenAICompatible: return "OpenAI Compatible";
        case LLMProvider::OpenRouter: return "OpenRouter";
    }
    return "";
}

std::string_view debug_text(LLMProvider provider) {
    switch (provider) {
        case LLMProvider::Default: return "Default";
        case LLMProvider::OpenAICompatible: return "OpenAICompatible";
        case LLMProvider::OpenRouter: return "OpenRouter";
    }
    return "";
}

}  // namespace tavelo::llm
