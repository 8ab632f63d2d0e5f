/*
 * Sends one system and user prompt pair as a chat completion request and returns the trimmed text
 * of the first choice. resolve_target picks URL, model and key by provider,
 * generate_llm_response_json checks the header and posts the body, and read_chat_response checks
 * the reply's shape. Each step that fails returns its error text at once, and nothing is retried
 * here.
 */
#include "llm/llm_client.h"
#include "util/json_limits.h"

#include "core/commands/command_args.h"
#include "core/logging/log.h"
#include "llm/text_utils.h"
#include "net/http_client.h"
#include "util/json.h"

#include <fmt/format.h>

using tavelo::core::invalid_type;
using tavelo::util::ErrorKind;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::read_json_bounded;
using tavelo::util::Result;

namespace tavelo::llm {

using net::HttpClient;
using net::HttpClientOptions;
using net::HttpResponse;

namespace {
constexpr std::string_view kLogTarget = "app_lib::llm::client";

// Error bodies quoted to the pages are cut here.
constexpr std::size_t kErrorBodyQuoteBytes = 2048;

// The model and key are views into the gateway, the configuration or a constant, so those must
// outlive a Target. The URL is owned because it is assembled from parts.
struct Target {
    std::string url;
    std::string_view model;
    std::string_view key;
};

Result<Target> resolve_target(const LlmGateway& gateway, const LlmConfig& config) {
    if (config.provider == LLMProvider::OpenAICompatible) {
        if (!config.endpoint || config.endpoint->empty())
            return make_error("API endpoint is required for OpenAI Compatible provider");
        // Trailing slashes are dropped so the join yields exactly one: "host/v1//" becomes
        // "host/v1/chat/completions". No version path is added, so the endpoint must already
        // contain it.
        std::string_view base = *config.endpoint;
        while (base.ends_with('/')) base.remove_suffix(1);
        return Target{std::string(base) + "/chat/completions", config.model, config.api_key};
    }
    // The path is added here, so base_url must not already end in "/api/v1"; gateway_origin strips
    // that ending.
    const std::string url = gateway.base_url + "/api/v1/chat/completions";
    if (config.provider == LLMProvider::Default) {
        // A deployment without the gateway key has the built-in provider off: nothing is sent.
        if (gateway.default_api_key.empty())
            return make_error(ErrorKind::NotReady, std::string(kDefaultKeyMissing));
        return Target{url, kDefaultModel, gateway.default_api_key};
    }
    // The other providers share the gateway URL but send the model and key from the configuration.
    return Target{url, config.model, config.api_key};
}

// Rejects control characters other than tab; a line break, for example, would end the header
// early. The loop variable must be unsigned: where char is signed, bytes from 128 up would be
// negative and fail the test against 32.
bool valid_header_value(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 32 && c != '\t') || c == 127) return false;
    return true;
}

// The first choice's content, reading the reply as {"choices":[{"message":{"content":"…"}}]};
// none when "choices" is empty. Every choice must be well formed, as the whole reply is read.
Result<std::optional<std::string>> read_chat_response(std::string_view body) {
    auto read = read_json_bounded(body);
    if (!read) return make_error(fmt::format("error decoding response body: {}", read.error()));
    const Json& reply = *read;
    if (!reply.is_object()) return make_error(invalid_type(reply, "struct ChatResponse"));
    const auto choices = reply.find("choices");
    if (choices == reply.end()) return make_error("missing field `choices`");
    if (!choices->is_array()) return make_error(invalid_type(*choices, "a sequence"));
    std::optional<std::string> first;
    for (const Json& choice : *choices) {
        if (!choice.is_object()) return make_error(invalid_type(choice, "struct Choice"));
        const auto message = choice.find("message");
        if (message == choice.end()) return make_error("missing field `message`");
        if (!message->is_object()) return make_error(invalid_type(*message, "struct MessageContent"));
        const auto content = message->find("content");
        if (content == message->end()) return make_error("missing field `content`");
        if (!content->is_string()) return make_error(invalid_type(*content, "a string"));
        // Later choices are checked but their text is ignored. An empty string counts as the first
        // content, so it is not replaced by a later choice.
        if (!first) first = content->get<std::string>();
    }
    return first;
}

}  // namespace

// Reduces a configured URL to the form resolve_target extends: "host/api/v1/" loses its slash,
// then the suffix, and leaves "host". The slashes must go first, or the suffix would not match. A
// URL without the suffix loses just its trailing slashes.
std::string gateway_origin(std::string_view configured_url) {
    std::string_view url = configured_url;
    while (url.ends_with('/')) url.remove_suffix(1);
    if (url.ends_with("/api/v1")) url.remove_suffix(std::string_view("/api/v1").size());
    return std::string(url);
}

HttpClientOptions llm_http_client_options() {
    HttpClientOptions options;
    options.connect_timeout = std::chrono::seconds(10);
    options.total_timeout = std::chrono::seconds(300);
    options.max_error_body_bytes = kErrorBodyQuoteBytes + 4;  // room to cut at a character boundary
    return options;
}

Result<std::string> generate_llm_response_json(const HttpClient& client, const LlmGateway& gateway,
                                               const LlmConfig& config, std::string_view system_prompt,
                                               std::string_view user_prompt) {
    // Resolved before anything else, so a missing endpoint or gateway key is reported without a
    // request being made.
    auto target = resolve_target(gateway, config);
    if (!target) return std::move(target).take_error();

    const std::string authorization = fmt::format("Bearer {}", target->key);
    if (!valid_header_value(authorization)) return make_error("Invalid authorization header");

    Json body = Json::object();
    body["model"] = std::string(target->model);
    body["messages"] = Json::array({Json{{"role", "system"}, {"content", std::string(system_prompt)}},
                                    Json{{"role", "user"}, {"content", std::string(user_prompt)}}});
    // Asks the model for a JSON object as its answer. The content is still returned as plain text,
    // and its JSON is not checked here.
    body["response_format"] = Json{{"type", "json_object"}};

    LOG_INFO("LLM Request to {}: model={} json_mode={}", display_text(config.provider), target->model, true);

    // Invalid UTF-8 in the prompts is replaced while the body is written; the default handler
    // would throw instead of letting this function return a Result.
    auto sent =
        client.post(target->url, {{"Authorization", authorization}, {"Content-Type", "application/json"}},
                    body.dump(-1, ' ', false, Json::error_handler_t::replace));
    if (!sent) return make_error(fmt::format("Failed to send request to LLM: {}", sent.error()));
    const HttpResponse& response = *sent;

    // The body error is tested separately for each kind of status, because a response can carry a
    // status and still have an unreadable body. An unsuccessful one then has no text to quote, and
    // a successful one has nothing to parse.
    if (!response.is_success()) {
        if (response.body_error) return make_error("LLM API request failed: Unknown error");
        return make_error(
            fmt::format("LLM API request failed: {}", truncate_utf8(response.body, kErrorBodyQuoteBytes)));
    }
    if (response.body_error)
        return make_error(fmt::format("Failed to parse LLM response: {}", *response.body_error));

    auto content = read_chat_response(response.body);
    if (!content) return make_error(fmt::format("Failed to parse LLM response: {}", content.error()));
    LOG_INFO("LLM Response received from {}", display_text(config.provider));
    // Only an empty "choices" array leads here. A choice whose content is blank passes and is
    // returned as an empty string, so callers must handle that themselves.
    if (!content->has_value()) return make_error("No content in LLM response");
    return std::string(trim_unicode_whitespace(**content));
}

}  // namespace tavelo::llm
