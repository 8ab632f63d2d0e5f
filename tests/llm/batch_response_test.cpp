/*
 * Checks how a model's answer becomes text per block, first through the parser alone and then
 * through generate_single over HTTP to a fake chat server. The parser tests feed answer strings
 * and compare the cleaned contents and the list of blocks left empty. The generate_single tests
 * queue a scripted reply, make one call and compare its text or error, then look at the request
 * the server recorded.
 */
#include "llm/batch_response.h"
#include "llm/generate_single.h"
#include "net/http_client.h"

#include "fake_chat.h"
#include "log_capture.h"
#include "tests/support/wide_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace tavelo::llm {

using net::HttpClient;

namespace {

using testing::chat_reply;

// The order matters: blocks that the answer leaves out are reported in this order.
const std::vector<BlockRequest> kBlocks{
    {"a", "Alpha", "Do A."}, {"b", "Beta", "Do B."}, {"c", "Gamma", "Do C."}};

// A usable answer may still be incomplete. Each requested block ends up either in contents, with
// its text cleaned, or in empty_block_ids, and ids that were not requested appear in neither.
TEST(BatchResponse, ParserTable) {
    struct Case {
        const char* name;
        std::string answer;
        std::map<std::string, std::string> contents;
        std::vector<std::string> empty;
    };
    // In the third case the answer holds blank texts for c and b and nothing for a. The blank ones
    // are listed as they came, c then b, and the missing a follows, giving c, b, a. A block that
    // has text anywhere in the answer is not listed, whichever entry came first.
    const Case cases[] = {
        {"all answered, cleaned",
         R"({"blocks":[{"block_id":"a","content":"```markdown\n- x\n```"},{"block_id":"b","content":" B "},{"block_id":"c","content":"C"}]})",
         {{"a", "- x"}, {"b", "B"}, {"c", "C"}},
         {}},
        {"unknown ids dropped, extra keys ignored",
         R"({"model":"m","blocks":[{"block_id":"zzz","content":"Z"},{"block_id":"a","content":"A","score":3},{"block_id":"b","content":"B"},{"block_id":"c","content":"C"}]})",
         {{"a", "A"}, {"b", "B"}, {"c", "C"}},
         {}},
        {"blank ones in answer order, then missing ones in request order",
         R"({"blocks":[{"block_id":"c","content":"<think>only reasoning</think>"},{"block_id":"b","content":"  "}]})",
         {},
         {"c", "b", "a"}},
        {"second text wins",
         R"({"blocks":[{"block_id":"a","content":"one"},{"block_id":"a","content":"two"}]})",
         {{"a", "two"}},
         {"b", "c"}},
        {"text then blank is not empty",
         R"({"blocks":[{"block_id":"a","content":"text"},{"block_id":"a","content":""}]})",
         {{"a", "text"}},
         {"b", "c"}},
        {"blank then text is not empty",
         R"({"blocks":[{"block_id":"a","content":" "},{"block_id":"a","content":"text"}]})",
         {{"a", "text"}},
         {"b", "c"}},
        {"blank twice is listed once",
         R"({"blocks":[{"block_id":"a","content":""},{"block_id":"a","content":"\n"}]})",
         {},
         {"a", "b", "c"}},
        {"empty blocks array", R"({"blocks":[]})", {}, {"a", "b", "c"}},
        {"800,000 more keys, read in linear time",
         testing::with_many_keys(R"({"blocks":[{"block_id":"a","content":"A"}]})", 800'000),
         {{"a", "A"}},
         {"b", "c"}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_batch_response(c.answer, kBlocks);
        ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
        EXPECT_EQ(parsed->contents, c.contents) << c.name;
        EXPECT_EQ(parsed->empty_block_ids, c.empty) << c.name;
    }
}

// Nothing is rescued from a malformed answer: one entry with missing or non-string content fails
// the whole of it. A code fence is removed inside a block's content, but around the JSON itself it
// is an error.
TEST(BatchResponse, AnswersThatAreNotTheJsonObjectFail) {
    const char* answers[] = {
        "```json\n{\"blocks\":[]}\n```",
        "Here you go: {\"blocks\":[]}",
        R"({"result":[]})",
        R"({"blocks":[{"block_id":"a","content":null}]})",
        R"({"blocks":[{"block_id":"a","content":5}]})",
        R"({"blocks":[{"block_id":"a","content":["x"]}]})",
        R"({"blocks":[{"block_id":"a"}]})",
        R"({"blocks":{"block_id":"a","content":"x"}})",
        "",
    };
    for (const char* answer : answers) {
        auto parsed = parse_batch_response(answer, kBlocks);
        ASSERT_FALSE(parsed) << answer;
        // rfind with position 0 can match only at the start, so this tests for the prefix; the
        // parser's own message follows it.
        EXPECT_EQ(parsed.error().rfind("Failed to parse batch response as JSON: ", 0), 0u) << parsed.error();
    }
}

TEST(BatchResponse, UnreadableAnswerLogsItsFirst500BytesWhole) {
    auto& log = testing::LogCapture::instance();
    // The capture is a shared instance, so records from earlier tests have to go first.
    log.clear();
    std::string answer = "x";  // one byte first, so the cut at 500 falls inside a two-byte letter
    for (int i = 0; i < 300; ++i) answer += "ж";
    ASSERT_FALSE(parse_batch_response(answer, kBlocks));
    // The records are kept in a local variable so that the iterator found below stays valid.
    const auto records = log.records();
    const auto it = std::find_if(records.begin(), records.end(), [](const std::string& r) {
        return r.find("Failed to parse batch JSON response: ") != std::string::npos;
    });
    ASSERT_NE(it, records.end());
    const auto raw = it->find("\nRaw: ");
    ASSERT_NE(raw, std::string::npos);
    // The marker "\nRaw: " is 6 bytes long. After the leading "x" the letters start at odd
    // offsets, so the one at bytes 499 and 500 would be split by a cut at 500. It is left out
    // whole, which leaves 1 + 249 × 2 = 499 bytes, and nothing may follow them in the record.
    EXPECT_EQ(it->substr(raw + 6), answer.substr(0, 499));
}

class GenerateSingleTest : public ::testing::Test {
protected:
    // The server is declared first because the gateway takes its URL on construction; it is also
    // destroyed last, after the client that talks to it.
    testing::FakeChatServer server;
    HttpClient client{llm_http_client_options()};
    LlmGateway gateway{server.url(), "gateway-key"};
    LlmConfig config{LLMProvider::OpenRouter, "m", "k", std::nullopt};
    GenerationContext context{"meeting-1", std::nullopt, std::nullopt};
};

TEST_F(GenerateSingleTest, Outcomes) {
    struct Case {
        const char* name;
        std::optional<testing::ScriptedReply> reply;  // none: the fake's own answer
        bool ok;
        std::string expected;
    };
    // Each case queues at most one reply, and once the queue is empty the fake gives a good
    // answer. A call that tried again after the 401 or the blank text would therefore succeed and
    // fail its case.
    const Case cases[] = {
        {"answered", std::nullopt, true, "Evaluation of a"},
        {"answered under another id", chat_reply(R"({"blocks":[{"block_id":"other","content":"X"}]})"), false,
         "Block generation returned empty result"},
        {"blank", chat_reply(R"({"blocks":[{"block_id":"a","content":"  "}]})"), false,
         "Block generation returned empty result"},
        {"client error passes unchanged", testing::ScriptedReply::json(401, "denied"), false,
         "LLM API request failed: denied"},
    };
    for (const auto& c : cases) {
        if (c.reply) server.enqueue(*c.reply);
        auto result = generate_single(client, gateway, config, "transcript", kBlocks[0], context);
        ASSERT_EQ(bool(result), c.ok) << c.name;
        EXPECT_EQ(result ? *result : result.error(), c.expected) << c.name;
    }
    // The parser's error reaches the caller with its prefix intact.
    server.enqueue(chat_reply("not json"));
    auto unparsed = generate_single(client, gateway, config, "transcript", kBlocks[0], context);
    ASSERT_FALSE(unparsed);
    EXPECT_EQ(unparsed.error().rfind("Failed to parse batch response as JSON: ", 0), 0u);

    // Each call asks for its one block only.
    const auto last = nlohmann::json::parse(server.requests().back().body);
    // Message 1 holds the user prompt, and the list at its end is the one the fake reads its ids
    // from.
    EXPECT_TRUE(last["messages"][1]["content"].get<std::string>().ends_with(
        "block_ids: [\"a\"]. Respond with valid JSON."));
}

}  // namespace
}  // namespace tavelo::llm
