/*
 * Checks how a gateway's model list becomes records, and which error text each kind of failure
 * gives. Some tests fetch from a scripted loopback server, which answers with the replies queued
 * beforehand; others hand a body straight to the parser. Results are compared as dumped JSON, so
 * key order and explicit nulls count as well as values.
 */
#include "llm/openrouter_models.h"

#include "scripted_http_server.h"
#include "tests/support/wide_json.h"

#include <gtest/gtest.h>

using tavelo::util::Json;

namespace tavelo::llm {

using net::HttpClientOptions;

namespace {

using testing::ScriptedReply;

TEST(OpenRouterModels, RecordsFromTheGatewayList) {
    testing::ScriptedHttpServer gateway;
    // The elements differ in where the context length comes from: 32768 from top_provider wins
    // over the element's own 65536, an empty or null top_provider falls back to 65536, and with
    // neither the result is null. A missing name and a null name both read as "Unknown". The
    // repeated id at the end must come out as a record of its own, in its place.
    gateway.enqueue(ScriptedReply::json(200, R"({"data":[
        {"id":"a/top","name":"Top","context_length":65536,"top_provider":{"context_length":32768},
         "pricing":{"prompt":"0.0000002","completion":"0.0000008","image":"0"},"architecture":{}},
        {"id":"b/own","context_length":65536,"top_provider":{}},
        {"id":"c/null-top","name":null,"context_length":65536,"top_provider":null,"pricing":{"prompt":"1e-7"}},
        {"id":"d/none","name":"None","pricing":null},
        {"id":"a/top","name":"Top"}
    ],"extra":true})"));
    auto models = get_openrouter_models(gateway.url());
    ASSERT_TRUE(models) << models.error();

    Json reply = Json::array();
    for (const auto& model : *models) reply.push_back(to_json(model));
    EXPECT_EQ(
        reply.dump(),
        R"([{"id":"a/top","name":"Top","context_length":32768,"prompt_price":"0.0000002","completion_price":"0.0000008"},)"
        R"({"id":"b/own","name":"Unknown","context_length":65536,"prompt_price":null,"completion_price":null},)"
        R"({"id":"c/null-top","name":"Unknown","context_length":65536,"prompt_price":"1e-7","completion_price":null},)"
        R"({"id":"d/none","name":"None","context_length":null,"prompt_price":null,"completion_price":null},)"
        R"({"id":"a/top","name":"Top","context_length":null,"prompt_price":null,"completion_price":null}])");

    // at() throws when no request was recorded, so the test fails there instead of reading past
    // the end.
    const auto request = gateway.requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/api/v1/models");
    EXPECT_FALSE(request.has_header("Authorization"));
}

TEST(OpenRouterModels, OneBadElementFailsTheList) {
    // Each body but the last is valid JSON with one thing wrong. 4294967296 is 2^32, one more than
    // an unsigned 32-bit number holds, and the list with "ok" in front shows that a good element
    // does not save the rest.
    const char* bodies[] = {
        R"({"models":[]})",
        R"({"data":[{"name":"no id"}]})",
        R"({"data":[{"id":"x","context_length":-1}]})",
        R"({"data":[{"id":"x","context_length":1.5}]})",
        R"({"data":[{"id":"x","context_length":4294967296}]})",
        R"({"data":[{"id":"x","top_provider":{"context_length":"big"}}]})",
        R"({"data":[{"id":"x","pricing":{"prompt":0.1}}]})",
        R"({"data":[{"id":"ok"},{"id":5}]})",
        "not json",
    };
    for (const char* body : bodies) {
        auto models = parse_openrouter_models(body);
        EXPECT_FALSE(models) << body;
    }
    // 4294967295 is the largest length accepted, the other side of the limit tried above. An empty
    // list is a success with no records, unlike a missing one.
    EXPECT_TRUE(parse_openrouter_models(R"({"data":[{"id":"x","context_length":4294967295}]})"));
    auto empty = parse_openrouter_models(R"({"data":[]})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// A list with 800,000 more keys is read in time linear in its size.
TEST(OpenRouterModels, AListOfManyKeysIsRead) {
    testing::ScriptedHttpServer gateway;
    gateway.enqueue(ScriptedReply::json(200, testing::with_many_keys(R"({"data":[{"id":"x"}]})", 800'000)));
    // Uses the command's own HTTP options, so their limits have to let a body of this size
    // through.
    auto models = get_openrouter_models(gateway.url(), openrouter_models_http_options());
    ASSERT_TRUE(models) << models.error();
    EXPECT_EQ(models->size(), 1u);
}

// The text tells how far the call got: a stall before the head is a failed request, while a stall
// after it is reported as a failure to parse, though the cause is the same time-out.
TEST(OpenRouterModels, FailuresAndTheirTexts) {
    testing::ScriptedHttpServer gateway;
    HttpClientOptions quick = openrouter_models_http_options();
    // Both stalled cases wait for a time-out, so a short one keeps the test quick.
    quick.phase_timeout = std::chrono::milliseconds(300);

    struct Case {
        const char* name;
        ScriptedReply reply;
        std::string expected;
    };
    const Case cases[] = {
        {"404", ScriptedReply::json(404, "missing"), "HTTP request failed with status: 404 Not Found"},
        {"503", ScriptedReply::json(503, ""), "HTTP request failed with status: 503 Service Unavailable"},
        {"no data", ScriptedReply::json(200, "{}"), "Failed to parse JSON response: missing field `data`"},
        {"stalled head", ScriptedReply::stall_head(), "Failed to make HTTP request: operation timed out"},
        {"stalled body", ScriptedReply::stall_body(), "Failed to parse JSON response: operation timed out"},
    };
    for (const auto& c : cases) {
        // One reply is queued right before the call that uses it, so each case meets its own
        // reply.
        gateway.enqueue(c.reply);
        auto models = get_openrouter_models(gateway.url(), quick);
        ASSERT_FALSE(models) << c.name;
        EXPECT_EQ(models.error(), c.expected) << c.name;
    }
    // Only the start of the text is compared: rfind with position 0 can match nowhere but at the
    // beginning.
    auto refused = get_openrouter_models("http://example.com", quick);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("Failed to make HTTP request: ", 0), 0u);
}

}  // namespace
}  // namespace tavelo::llm
