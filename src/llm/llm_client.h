#pragma once

#include "llm/llm_provider.h"
#include "util/result.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo::net {
class HttpClient;
struct HttpClientOptions;
}  // namespace tavelo::net

namespace tavelo::llm {

// The model the `Default` provider always sends.
inline constexpr std::string_view kDefaultModel = "deepseek/deepseek-chat-v3-0324";

// The built-in provider without a configured gateway key; the pages show their not-configured box for
// every error that holds "API key not found".
inline constexpr std::string_view kDefaultKeyMissing = "API key not found for default";

// The resolved LLM settings of one operation.
struct LlmConfig {
    LLMProvider provider = LLMProvider::Default;
    std::string model;                    // not sent for `Default`
    std::string api_key;                  // not sent for `Default`
    std::optional<std::string> endpoint;  // base URL, `OpenAICompatible` only
};

// Deployment settings of the built-in gateway: its origin (the paths "/api/v1/…" are appended) and the
// key of the `Default` provider. Never logged, never handed to the pages.
struct LlmGateway {
    std::string base_url;
    std::string default_api_key;
};

// The gateway origin from a deployment value given either as the origin or as its "/api/v1" base.
std::string gateway_origin(std::string_view configured_url);

// Options of the HTTP client a scorecard operation creates for its LLM calls: connect 10 s, 300 s overall.
net::HttpClientOptions llm_http_client_options();

// One JSON-mode chat completion with a system and a user message; the first answer's text, trimmed,
// or one of the client's error texts. Blocks for the request; the caller owns `client`.
util::Result<std::string> generate_llm_response_json(const net::HttpClient& client, const LlmGateway& gateway,
                                                     const LlmConfig& config, std::string_view system_prompt,
                                                     std::string_view user_prompt);

}  // namespace tavelo::llm
