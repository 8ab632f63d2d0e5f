/*
 * Fetches the gateway's model list and turns it into typed records, then into JSON for a reply.
 * The request function checks transport, status and body in that order before handing the text to
 * the parser, which reads the envelope and then each element through small field readers. Those
 * readers separate an absent field, which is accepted, from one of the wrong type, which is an
 * error. The first error travels up unchanged as the cause, and the request function puts its own
 * prefix in front.
 */
#include "llm/openrouter_models.h"
#include "util/json_limits.h"

#include "core/commands/command_args.h"

#include <fmt/format.h>

#include <limits>

using tavelo::core::invalid_type;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::read_json_bounded;
using tavelo::util::Result;

namespace tavelo::llm {

using net::HttpClient;
using net::HttpClientOptions;

namespace {

// A key that is missing or null is absent.
const Json* optional_member(const Json& object, const char* key) {
    // The returned pointer points into the object passed in, so it is valid only while that object
    // lives and is not modified.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Three outcomes: an empty optional when the field is absent, the number when it fits 32 bits, and
// an error for anything else. A caller must test the Result first and the optional inside it
// second.
Result<std::optional<std::uint32_t>> read_u32(const Json& object, const char* key) {
    const Json* value = optional_member(object, key);
    if (!value) return std::optional<std::uint32_t>();
    // Unsigned is tested before integer because the JSON library also reports unsigned numbers as
    // integers; in the other order the valid values would land in the error branch.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        // The range is checked on the 64-bit value, before narrowing: 4294967296 is refused here,
        // while the cast would turn it into 0.
        if (number > std::numeric_limits<std::uint32_t>::max())
            return make_error(fmt::format("invalid value: integer `{}`, expected u32", number));
        return std::optional<std::uint32_t>(static_cast<std::uint32_t>(number));
    }
    // Only negative integers get this far, such as -1; fractions and other JSON types fall through
    // to the type error.
    if (value->is_number_integer())
        return make_error(
            fmt::format("invalid value: integer `{}`, expected u32", value->get<std::int64_t>()));
    return make_error(invalid_type(*value, "u32"));
}

Result<std::optional<std::string>> read_string(const Json& object, const char* key) {
    const Json* value = optional_member(object, key);
    if (!value) return std::optional<std::string>();
    if (!value->is_string()) return make_error(invalid_type(*value, "a string"));
    return std::optional<std::string>(value->get<std::string>());
}

Result<OpenRouterModel> read_model(const Json& element) {
    if (!element.is_object()) return make_error(invalid_type(element, "struct OpenRouterApiModel"));
    OpenRouterModel model;

    // Looked up directly and not through optional_member, because the id is mandatory: a missing
    // id and a null id both fail, with different messages.
    const auto id = element.find("id");
    if (id == element.end()) return make_error("missing field `id`");
    if (!id->is_string()) return make_error(invalid_type(*id, "a string"));
    model.id = id->get<std::string>();

    auto name = read_string(element, "name");
    if (!name) return std::move(name).take_error();
    // The fallback covers a missing or null name only; an empty string is kept as it is.
    model.name = name->value_or("Unknown");

    // Read even when the top provider's value will win, so a malformed length here fails the
    // element in either case.
    auto own_length = read_u32(element, "context_length");
    if (!own_length) return std::move(own_length).take_error();

    std::optional<std::uint32_t> top_length;
    if (const Json* top = optional_member(element, "top_provider")) {
        if (!top->is_object()) return make_error(invalid_type(*top, "struct TopProvider"));
        auto length = read_u32(*top, "context_length");
        if (!length) return std::move(length).take_error();
        top_length = *length;
    }
    // The top provider's limit takes precedence: 128000 on the model and 64000 on the provider
    // give 64000. Without a provider value the model's own is used, and with neither the field
    // stays empty.
    model.context_length = top_length ? top_length : *own_length;

    if (const Json* pricing = optional_member(element, "pricing")) {
        if (!pricing->is_object()) return make_error(invalid_type(*pricing, "struct Pricing"));
        auto prompt = read_string(*pricing, "prompt");
        if (!prompt) return std::move(prompt).take_error();
        auto completion = read_string(*pricing, "completion");
        if (!completion) return std::move(completion).take_error();
        // Prices stay as the text received, so no digits are lost to a floating-point conversion;
        // a price sent as a JSON number is a type error.
        model.prompt_price = *prompt;
        model.completion_price = *completion;
    }
    return model;
}

}  // namespace

Json to_json(const OpenRouterModel& model) {
    Json out = Json::object();
    out["id"] = model.id;
    out["name"] = model.name;
    // Absent values are written as null, so the five keys are present in every reply.
    out["context_length"] = model.context_length ? Json(*model.context_length) : Json(nullptr);
    out["prompt_price"] = model.prompt_price ? Json(*model.prompt_price) : Json(nullptr);
    out["completion_price"] = model.completion_price ? Json(*model.completion_price) : Json(nullptr);
    return out;
}

Result<std::vector<OpenRouterModel>> parse_openrouter_models(std::string_view body) {
    auto read = read_json_bounded(body);
    if (!read) return make_error(fmt::format("error decoding response body: {}", read.error()));
    const Json& reply = *read;
    if (!reply.is_object()) return make_error(invalid_type(reply, "struct OpenRouterResponse"));
    const auto data = reply.find("data");
    if (data == reply.end()) return make_error("missing field `data`");
    if (!data->is_array()) return make_error(invalid_type(*data, "a sequence"));
    std::vector<OpenRouterModel> models;
    // An empty array is a valid answer and gives an empty list, not an error.
    models.reserve(data->size());
    for (const Json& element : *data) {
        auto model = read_model(element);
        if (!model) return std::move(model).take_error();
        models.push_back(std::move(model).value());
    }
    return models;
}

HttpClientOptions openrouter_models_http_options() {
    HttpClientOptions options;
    options.connect_timeout = std::chrono::seconds(10);
    options.phase_timeout = std::chrono::seconds(30);
    return options;
}

Result<std::vector<OpenRouterModel>> get_openrouter_models(std::string_view gateway_base_url,
                                                           const HttpClientOptions& options) {
    const HttpClient client(options);
    auto response = client.get(std::string(gateway_base_url) + "/api/v1/models");
    if (!response) return make_error(fmt::format("Failed to make HTTP request: {}", response.error()));
    // The status is tested before the body, so a refused request reports its status even when its
    // body also failed to arrive.
    if (!response->is_success())
        return make_error(fmt::format("HTTP request failed with status: {}", response->status_text()));
    if (response->body_error)
        return make_error(fmt::format("Failed to parse JSON response: {}", *response->body_error));
    auto models = parse_openrouter_models(response->body);
    if (!models) return make_error(fmt::format("Failed to parse JSON response: {}", models.error()));
    return models;
}

}  // namespace tavelo::llm
