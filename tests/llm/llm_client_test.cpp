/*
 * Covers the path from a provider setting to the text a model returns: parsing provider names,
 * picking URL, model and key, refusing bad settings, and turning replies into an answer or an
 * error. The client tests share a fixture that runs a fake chat server and passes its address as
 * the gateway, so requests can be compared byte for byte. Each scripted reply is queued just
 * before the call that uses it. Errors come back as text with a fixed opening that names the
 * failed stage, followed in some cases by the underlying cause.
 */
#include "llm/llm_client.h"
#include "net/http_client.h"

#include "fake_chat.h"
#include "log_capture.h"
#include "tests/support/wide_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using tavelo::util::Result;

namespace tavelo::llm {

using net::HttpClient;
using net::HttpClientOptions;

namespace {

using testing::chat_reply;
using testing::FakeChatServer;
using testing::ScriptedReply;
using testing::with_many_keys;

// Given to the gateway by the fixture, expected in the Authorization header of the Default
// provider, and searched for in the log by the last test.
constexpr const char* kGatewayKey =
    "sk-or-v1-0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(LlmProvider, FromStrMatchesAnyCaseAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<LLMProvider> expected;
    };
    // Case is ignored but the rest must match in full: nothing is trimmed, and the two parts of
    // "openaicompatible" may be joined directly, by a hyphen or by an underscore, but not by a
    // space.
    const Case cases[] = {
        {"default", LLMProvider::Default},
        {"Default", LLMProvider::Default},
        {"OpenRouter", LLMProvider::OpenRouter},
        {"oPeNrOuTeR", LLMProvider::OpenRouter},
        {"openaicompatible", LLMProvider::OpenAICompatible},
        {"OPENAI-COMPATIBLE", LLMProvider::OpenAICompatible},
        {"openai_compatible", LLMProvider::OpenAICompatible},
        {" openrouter", std::nullopt},
        {"openrouter ", std::nullopt},
        {"openai compatible", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto provider = llm_provider_from_str(c.text);
        if (c.expected) {
            ASSERT_TRUE(provider) << c.text;
            EXPECT_EQ(*provider, *c.expected) << c.text;
        } else {
            ASSERT_FALSE(provider) << c.text;
            EXPECT_EQ(provider.error(), std::string("Unsupported LLM provider: ") + c.text);
        }
    }
}

TEST(LlmProvider, Texts) {
    EXPECT_EQ(display_text(LLMProvider::Default), "Default (OpenRouter)");
    EXPECT_EQ(display_text(LLMProvider::OpenAICompatible), "OpenAI Compatible");
    EXPECT_EQ(debug_text(LLMProvider::OpenAICompatible), "OpenAICompatible");
}

// Any path in the configured value is dropped, with or without a trailing slash. The client adds
// /api/v1/chat/completions itself, so a kept path would appear twice.
TEST(LlmClient, GatewayOriginFromDeploymentValue) {
    EXPECT_EQ(gateway_origin("https://openrouter.ai/api/v1"), "https://openrouter.ai");
    EXPECT_EQ(gateway_origin("https://openrouter.ai/api/v1/"), "https://openrouter.ai");
    EXPECT_EQ(gateway_origin("https://openrouter.ai"), "https://openrouter.ai");
}

// Members are initialised in the order they are declared, and the gateway asks the server for its
// URL, so the server has to come first.
class LlmClientTest : public ::testing::Test {
protected:
    FakeChatServer server;
    HttpClient client{llm_http_client_options()};
    LlmGateway gateway{server.url(), kGatewayKey};

    Result<std::string> call(const LlmConfig& config) {
        return generate_llm_response_json(client, gateway, config, "system text", "user text");
    }
};

TEST_F(LlmClientTest, ProvidersChooseUrlModelAndKey) {
    struct Case {
        LlmConfig config;
        std::string path;
        std::string model;
        std::string key;
    };
    // Default ignores the user's model and key and uses the built-in model with the gateway key.
    // OpenRouter takes both from the user but ignores the endpoint. The compatible provider builds
    // on its endpoint after removing all trailing slashes, so "/v1/" and "/v1//" both give
    // /v1/chat/completions.
    const Case cases[] = {
        {{LLMProvider::Default, "my/model", "user-key", std::nullopt},
         "/api/v1/chat/completions",
         std::string(kDefaultModel),
         kGatewayKey},
        {{LLMProvider::OpenRouter, "my/model", "user-key", "ignored"},
         "/api/v1/chat/completions",
         "my/model",
         "user-key"},
        {{LLMProvider::OpenAICompatible, "local", "k2", server.url() + "/v1/"},
         "/v1/chat/completions",
         "local",
         "k2"},
        {{LLMProvider::OpenAICompatible, "local", "k2", server.url() + "/v1//"},
         "/v1/chat/completions",
         "local",
         "k2"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        server.enqueue(chat_reply("{}"));
        ASSERT_TRUE(call(c.config)) << i;
        // Calls run one after another, so the newest recorded request belongs to this case.
        const auto request = server.requests().back();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, c.path) << i;
        EXPECT_EQ(request.header("Authorization"), "Bearer " + c.key) << i;
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        // The comparison is on the serialised text, so the order of the fields counts too; a plain
        // nlohmann::json would sort them by name.
        const std::string expected_body = nlohmann::ordered_json{
            {"model", c.model},
            {"messages",
             {{{"role", "system"}, {"content", "system text"}},
              {{"role", "user"}, {"content", "user text"}}}},
            {"response_format",
             {{"type", "json_object"}}}}.dump();
        EXPECT_EQ(request.body, expected_body) << i;
    }
}

TEST_F(LlmClientTest, RefusedBeforeSending) {
    struct Case {
        LlmConfig config;
        std::string error_prefix;
    };
    // An endpoint that is absent and one that is empty give the same error. Line breaks, NUL and
    // DEL are not allowed in a header value; the NUL case passes the length 7 because the string
    // would otherwise end after "nul". The last two cases get past these checks and fail on the
    // URL, so their error goes on with the cause.
    const Case cases[] = {
        {{LLMProvider::OpenAICompatible, "m", "k", std::nullopt},
         "API endpoint is required for OpenAI Compatible provider"},
        {{LLMProvider::OpenAICompatible, "m", "k", ""},
         "API endpoint is required for OpenAI Compatible provider"},
        {{LLMProvider::OpenRouter, "m", "bad\nkey", std::nullopt}, "Invalid authorization header"},
        {{LLMProvider::OpenRouter, "m", "bad\rkey", std::nullopt}, "Invalid authorization header"},
        {{LLMProvider::OpenRouter, "m", std::string("nul\0key", 7), std::nullopt},
         "Invalid authorization header"},
        {{LLMProvider::OpenRouter, "m", "del\x7fkey", std::nullopt}, "Invalid authorization header"},
        {{LLMProvider::OpenAICompatible, "m", "k", "http://example.com/v1"},
         "Failed to send request to LLM: "},
        {{LLMProvider::OpenAICompatible, "m", "k", "::not a url"}, "Failed to send request to LLM: "},
    };
    for (const auto& c : cases) {
        auto result = call(c.config);
        ASSERT_FALSE(result);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(result.error().rfind(c.error_prefix, 0), 0u) << result.error();
    }
    // The built-in provider of a deployment without the gateway key: off, never "Bearer " with nothing.
    const LlmGateway keyless{server.url(), ""};
    // The config does carry a user key, but Default does not fall back to it.
    auto off = generate_llm_response_json(
        client, keyless, {LLMProvider::Default, "m", "user-key", std::nullopt}, "system text", "user text");
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(), "API key not found for default");
    // Covers every refused call above, so it has to stay ahead of the tab case, which does send a
    // request.
    EXPECT_TRUE(server.requests().empty());

    server.enqueue(chat_reply("{}"));
    EXPECT_TRUE(
        call({LLMProvider::OpenRouter, "m", "tab\tkey", std::nullopt}));  // a tab is a valid header byte
}

TEST_F(LlmClientTest, RepliesAndTheirErrors) {
    // Well over the limit, so the expected error keeps the first 2048 characters, not counting the
    // message in front of them.
    const std::string huge_error(10000, 'x');
    struct Case {
        const char* name;
        ScriptedReply reply;
        bool ok;
        std::string expected;  // the answer, or the error (a prefix when `prefix`)
        bool prefix = false;
    };
    // Blank content is a valid, empty answer, while an empty choices list is an error of its own.
    // Null content or no choices at all counts as a parse failure, just like a body that is not
    // JSON. The endless reply shows that a body cut at the size limit is reported as such and
    // never parsed.
    const Case cases[] = {
        {"trimmed content", chat_reply(" \n {\"a\": 1}\n\t "), true, "{\"a\": 1}"},
        {"blank content is empty text", chat_reply(" \n "), true, ""},
        {"second choice ignored",
         ScriptedReply::json(200,
                             R"({"choices":[{"message":{"content":"one"}},{"message":{"content":"two"}}]})"),
         true, "one"},
        {"401 body quoted exactly", ScriptedReply::json(401, R"({"error":{"message":"No auth","code":401}})"),
         false, R"(LLM API request failed: {"error":{"message":"No auth","code":401}})"},
        {"error body cut at 2 KB", ScriptedReply::json(500, huge_error), false,
         "LLM API request failed: " + huge_error.substr(0, 2048)},
        {"empty choices", ScriptedReply::json(200, R"({"choices":[]})"), false, "No content in LLM response"},
        {"null content", ScriptedReply::json(200, R"({"choices":[{"message":{"content":null}}]})"), false,
         "Failed to parse LLM response: ", true},
        {"missing choices", ScriptedReply::json(200, R"({"id":"x"})"), false,
         "Failed to parse LLM response: ", true},
        {"not JSON", ScriptedReply::json(200, "<html>gateway down</html>"), false,
         "Failed to parse LLM response: ", true},
        // Read in time linear in its size (placing each key among the earlier ones took minutes).
        {"800,000 more keys",
         ScriptedReply::json(200, with_many_keys(R"({"choices":[{"message":{"content":"kept"}}]})", 800'000)),
         true, "kept"},
        {"endless body", ScriptedReply::endless(200, std::string(65536, ' ')), false,
         "Failed to parse LLM response: response body exceeds", true},
    };
    for (const auto& c : cases) {
        server.enqueue(c.reply);
        auto result = call({LLMProvider::OpenRouter, "m", "k", std::nullopt});
        ASSERT_EQ(bool(result), c.ok) << c.name << ": " << (result ? *result : result.error());
        const std::string& got = result ? *result : result.error();
        // Parse failures are compared by their opening only, because the rest is detail about the
        // cause.
        if (c.prefix)
            EXPECT_EQ(got.rfind(c.expected, 0), 0u) << c.name << ": " << got;
        else
            EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST_F(LlmClientTest, StalledEndpointTimesOut) {
    // Starts from the client's regular options and shortens just the total time, so the test ends
    // after about 300 ms.
    HttpClientOptions options = llm_http_client_options();
    options.total_timeout = std::chrono::milliseconds(300);
    HttpClient quick(options);
    server.enqueue(ScriptedReply::stall_head());
    auto result = generate_llm_response_json(quick, gateway,
                                             {LLMProvider::OpenRouter, "m", "k", std::nullopt}, "s", "u");
    ASSERT_FALSE(result);
    // The client's own time-out text is passed on behind the prefix of the sending stage, since no
    // head ever arrived.
    EXPECT_EQ(result.error(), "Failed to send request to LLM: operation timed out");
}

TEST_F(LlmClientTest, LogsNeitherKeyNorPrompts) {
    auto& log = testing::LogCapture::instance();
    log.clear();
    server.enqueue(chat_reply("{}"));
    ASSERT_TRUE(generate_llm_response_json(client, gateway, {LLMProvider::Default, "m", "k", std::nullopt},
                                           "SECRET-SYSTEM", "SECRET-USER"));
    // The logged model is the built-in one, not the "m" from the config, so the line shows what
    // was actually requested.
    EXPECT_TRUE(log.contains(
        "LLM Request to Default (OpenRouter): model=deepseek/deepseek-chat-v3-0324 json_mode=true"));
    EXPECT_TRUE(log.contains("LLM Response received from Default (OpenRouter)"));
    // Both prompts start with "SECRET-", so one search catches either of them, even in part.
    for (const auto& record : log.records()) {
        EXPECT_EQ(record.find(kGatewayKey), std::string::npos) << record;
        EXPECT_EQ(record.find("SECRET-"), std::string::npos) << record;
    }
}

}  // namespace
}  // namespace tavelo::llm
