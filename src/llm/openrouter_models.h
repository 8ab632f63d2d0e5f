#pragma once

#include "net/http_client.h"
#include "util/json.h"
#include "util/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::llm {

// One model of the gateway as the settings page shows it.
struct OpenRouterModel {
    std::string id;
    std::string name;  // "Unknown" when the gateway gives none
    std::optional<std::uint32_t> context_length;
    std::optional<std::string> prompt_price;
    std::optional<std::string> completion_price;
};

util::Json to_json(const OpenRouterModel& model);

// Reads {"data":[…]}; one malformed element fails the whole list. The error is the reader's cause.
util::Result<std::vector<OpenRouterModel>> parse_openrouter_models(std::string_view body);

// 30 s to send and receive the head, 30 s again for the body; connect 10 s.
net::HttpClientOptions openrouter_models_http_options();

// GET {gateway origin}/api/v1/models without credentials.
util::Result<std::vector<OpenRouterModel>> get_openrouter_models(
    std::string_view gateway_base_url,
    const net::HttpClientOptions& options = openrouter_models_http_options());

}  // namespace tavelo::llm
