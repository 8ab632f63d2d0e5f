/*
 * Follows LLM call tracing from configuration to delivery: reading the settings, encoding times
 * and ids, the batch sent for a model call, and the log lines a send leaves behind. The fixture
 * installs a tracer aimed at a fake Langfuse server and runs generate_single against a fake chat
 * server, so one call can be compared on both sides. Batches leave on separate threads, so tests
 * wait for them to arrive before reading them. The tracer is shared by the whole process, and the
 * fixture swaps it through set_langfuse_tracer_for_tests because init_langfuse_tracer takes effect
 * only once.
 */
#include "llm/generate_single.h"
#include "llm/langfuse_tracer.h"
#include "llm/llm_call_tracker.h"
#include "llm/trace_encoding.h"
#include "net/http_client.h"

#include "fake_chat.h"
#include "fake_langfuse.h"
#include "log_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <regex>
#include <thread>

namespace tavelo::llm {

using net::HttpClient;

namespace {

using nlohmann::ordered_json;

ConfigLookup lookup_from(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

// Runs the detached sends on threads the test joins before its fakes go away.
class JoiningSpawner {
public:
    // Joins with the mutex held, so a task must not spawn another through the same spawner: it
    // would block on the mutex while the destructor waits for it.
    ~JoiningSpawner() {
        std::lock_guard lock(mutex_);
        for (auto& thread : threads_) thread.join();
    }
    // The returned function captures this, so it must not be called once the spawner is gone.
    TaskSpawner spawner() {
        return [this](std::function<void()> task) {
            std::lock_guard lock(mutex_);
            threads_.emplace_back(std::move(task));
        };
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

TEST(LangfuseConfig, ReadFromLookupInOrder) {
    // Both cases that succeed use this key pair, so one expected header serves them.
    const std::string basic = "Basic " + base64_encode("pk-lf-1:sk-lf-2");
    struct Case {
        const char* name;
        std::map<std::string, std::string> values;
        std::string default_host;
        std::string expected;  // the host, or the error text
        bool ok;
    };
    // Keys are checked before the host, and the first problem found is the one reported. The byte
    // 0xff can never occur in UTF-8, and such a key counts as not set. The default host fills in
    // only when LANGFUSE_HOST is absent: set but empty, it turns tracing off even though a default
    // exists. An accepted host is kept exactly as written, including its trailing slash.
    const Case cases[] = {
        {"no public key",
         {{"LANGFUSE_SECRET_KEY", "s"}},
         "https://cloud.example",
         "LANGFUSE_PUBLIC_KEY not set",
         false},
        {"public key not UTF-8",
         {{"LANGFUSE_PUBLIC_KEY", "\xff"}, {"LANGFUSE_SECRET_KEY", "s"}},
         "",
         "LANGFUSE_PUBLIC_KEY not set",
         false},
        {"no secret key",
         {{"LANGFUSE_PUBLIC_KEY", "p"}},
         "https://cloud.example",
         "LANGFUSE_SECRET_KEY not set",
         false},
        {"empty secret key",
         {{"LANGFUSE_PUBLIC_KEY", "p"}, {"LANGFUSE_SECRET_KEY", ""}},
         "https://cloud.example",
         "Langfuse keys are empty",
         false},
        {"default host",
         {{"LANGFUSE_PUBLIC_KEY", "pk-lf-1"}, {"LANGFUSE_SECRET_KEY", "sk-lf-2"}},
         "https://cloud.example",
         "https://cloud.example",
         true},
        {"host unchanged, slash kept",
         {{"LANGFUSE_PUBLIC_KEY", "pk-lf-1"},
          {"LANGFUSE_SECRET_KEY", "sk-lf-2"},
          {"LANGFUSE_HOST", "https://lf.example/"}},
         "https://cloud.example",
         "https://lf.example/",
         true},
        {"no host anywhere means off",
         {{"LANGFUSE_PUBLIC_KEY", "p"}, {"LANGFUSE_SECRET_KEY", "s"}},
         "",
         "LANGFUSE_HOST not set",
         false},
        {"empty host set means off",
         {{"LANGFUSE_PUBLIC_KEY", "p"}, {"LANGFUSE_SECRET_KEY", "s"}, {"LANGFUSE_HOST", ""}},
         "https://cloud.example",
         "LANGFUSE_HOST not set",
         false},
        {"plain http to a public host refused",
         {{"LANGFUSE_PUBLIC_KEY", "p"}, {"LANGFUSE_SECRET_KEY", "s"}, {"LANGFUSE_HOST", "http://lf.example"}},
         "",
         "LANGFUSE_HOST refused: plain http is allowed only for loopback hosts; use https",
         false},
    };
    for (const auto& c : cases) {
        auto config = load_config_from_env(lookup_from(c.values), c.default_host);
        // Must be an ASSERT: going on after a mismatch would read a value or an error that the
        // result does not hold.
        ASSERT_EQ(bool(config), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(config->host, c.expected) << c.name;
            EXPECT_EQ(config->auth_header, basic) << c.name;
        } else {
            EXPECT_EQ(config.error(), c.expected) << c.name;
        }
    }
}

TEST(LangfuseConfig, InitWithoutKeysLeavesTracingOff) {
    // The only test that calls the once-per-process initialisation.
    auto& log = testing::LogCapture::instance();
    // The log capture is shared between tests, so old records are dropped first; otherwise a match
    // could come from an earlier test.
    log.clear();
    init_langfuse_tracer({lookup_from({}), "https://cloud.example", nullptr});
    EXPECT_FALSE(langfuse_tracer());
    EXPECT_TRUE(
        log.contains("WARN app_lib::llm::langfuse: [Langfuse] Not configured: LANGFUSE_PUBLIC_KEY not set. "
                     "Observability disabled."));
    init_langfuse_tracer({lookup_from({{"LANGFUSE_PUBLIC_KEY", "p"}, {"LANGFUSE_SECRET_KEY", "s"}}),
                          "https://cloud.example", nullptr});
    EXPECT_FALSE(langfuse_tracer());  // read once: later calls change nothing
}

TEST(TraceEncoding, TimesAndIds) {
    using namespace std::chrono;
    // The fraction takes as many groups of three digits as the value needs: none for whole
    // seconds, .500 for 500 ms, .123456 for 123456 µs, and nine digits for a single nanosecond.
    const auto base = sys_days(year{2026} / 2 / 18) + hours(9) + minutes(5) + seconds(7);
    EXPECT_EQ(format_rfc3339_utc(base), "2026-02-18T09:05:07+00:00");
    EXPECT_EQ(format_rfc3339_utc(base + milliseconds(500)), "2026-02-18T09:05:07.500+00:00");
    EXPECT_EQ(format_rfc3339_utc(base + microseconds(123456)), "2026-02-18T09:05:07.123456+00:00");
    EXPECT_EQ(format_rfc3339_utc(base + nanoseconds(1)), "2026-02-18T09:05:07.000000001+00:00");
    // Besides the hex layout, the pattern fixes the version digit to 4 and the variant digit to 8,
    // 9, a or b. The ids are random, so several are drawn.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(std::regex_match(new_uuid_v4(), uuid));
    // Five bytes and two bytes both leave a last group of two, which base64 pads with one "=".
    EXPECT_EQ(base64_encode("pk:sk"), "cGs6c2s=");
    EXPECT_EQ(base64_encode("ab"), "YWI=");
    EXPECT_EQ(base64_encode(""), "");
}

// Gives each test two fake servers and an installed tracer that sends to the first. Members are
// destroyed in reverse order, so the spawner must stay below both fakes: its destructor then waits
// for outstanding sends while the servers can still answer.
class TracingTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_langfuse_tracer_for_tests(std::make_shared<const LangfuseTracer>(
            LangfuseConfig{langfuse.url(), "Basic " + base64_encode("pk-lf:sk-lf-secret")},
            spawner.spawner()));
    }
    // Takes the tracer out of the process-wide slot before the members go, so no later test
    // reaches a spawner or server that no longer exists.
    void TearDown() override { set_langfuse_tracer_for_tests(nullptr); }

    // The index counts batches by arrival, not by call. Wait for the batch first, as at() throws
    // if it has not arrived yet.
    ordered_json batch(std::size_t index) const {
        return ordered_json::parse(langfuse.requests().at(index).body);
    }

    testing::FakeLangfuseServer langfuse;
    testing::FakeChatServer chat;
    JoiningSpawner spawner;  // declared last: joined first, while both fakes still run
    HttpClient client{llm_http_client_options()};
    LlmGateway gateway{chat.url(), "gateway-secret-key"};
    LlmConfig config{LLMProvider::OpenRouter, "vendor/model", "user-secret-key", std::nullopt};
    BlockRequest block{"ssec-1", "Alpha", "Do A."};
    GenerationContext context{"meeting-42", std::nullopt, std::nullopt};
};

// ordered_json keeps the order in which keys were written, so comparing this list checks the field
// order as well as the names.
std::vector<std::string> keys(const ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& item : object.items()) out.push_back(item.key());
    return out;
}

TEST_F(TracingTest, EachCallSendsOneBatchWithTheTraceAndGeneration) {
    ASSERT_TRUE(generate_single(client, gateway, config, "transcript", block, context));
    // generate_single can return before its batch has been delivered, so reading the requests
    // without this wait would be a race.
    ASSERT_TRUE(langfuse.wait_for_requests(1, std::chrono::seconds(10)));

    const auto request = langfuse.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/public/ingestion");
    EXPECT_EQ(request.header("Authorization"), "Basic " + base64_encode("pk-lf:sk-lf-secret"));
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // Neither the model keys nor the Langfuse pair may show up in the body; the pair travels only
    // in the Authorization header, base64-encoded.
    for (const char* secret : {"user-secret-key", "gateway-secret-key", "sk-lf-secret", "pk-lf"})
        EXPECT_EQ(request.body.find(secret), std::string::npos) << secret;

    const auto sent = batch(0);
    ASSERT_EQ(keys(sent), std::vector<std::string>{"batch"});
    ASSERT_EQ(sent["batch"].size(), 2u);
    const auto& trace = sent["batch"][0];
    const auto& generation = sent["batch"][1];
    EXPECT_EQ(keys(trace), (std::vector<std::string>{"id", "type", "timestamp", "body"}));
    EXPECT_EQ(trace["type"], "trace-create");
    EXPECT_EQ(generation["type"], "generation-create");
    // These are the ids of the two events, separate from the ids inside their bodies.
    EXPECT_NE(trace["id"], generation["id"]);

    const auto& trace_body = trace["body"];
    EXPECT_EQ(keys(trace_body),
              (std::vector<std::string>{"id", "name", "input", "output", "metadata", "sessionId"}));
    // The meeting id doubles as trace id and session id, which is what gathers all calls of one
    // meeting under one trace.
    EXPECT_EQ(trace_body["id"], "meeting-42");
    EXPECT_EQ(trace_body["sessionId"], "meeting-42");
    EXPECT_EQ(trace_body["name"], "meeting-summary");
    const std::string answer = R"({"blocks":[{"block_id":"ssec-1","content":"Evaluation of ssec-1"}]})";
    EXPECT_EQ(trace_body["output"], answer);
    // The expected prompts are taken from the request the chat server received, so the trace is
    // held to what was really sent and not to a copy of the texts.
    const auto chat_body = ordered_json::parse(chat.requests()[0].body);
    EXPECT_EQ(trace_body["input"]["system"], chat_body["messages"][0]["content"]);
    EXPECT_EQ(trace_body["input"]["user"], chat_body["messages"][1]["content"]);
    const auto& metadata = trace_body["metadata"];
    EXPECT_EQ(metadata["provider"], "OpenRouter");
    EXPECT_EQ(metadata["template_id"], "scorecard_single:Alpha");
    EXPECT_EQ(metadata["meeting_id"], "meeting-42");
    EXPECT_TRUE(metadata["duration_ms"].is_number_integer());

    const auto& generation_body = generation["body"];
    EXPECT_EQ(keys(generation_body),
              (std::vector<std::string>{"id", "traceId", "name", "model", "input", "output", "metadata",
                                        "startTime", "endTime"}));
    EXPECT_EQ(generation_body["traceId"], "meeting-42");
    EXPECT_EQ(generation_body["name"], "llm-generation");
    EXPECT_EQ(generation_body["model"], "vendor/model");
    EXPECT_EQ(generation_body["output"], answer);
    // The two events carry the two ends of the call: the trace is stamped with its start, the
    // generation with its end.
    EXPECT_EQ(generation_body["startTime"], trace["timestamp"]);
    EXPECT_EQ(generation_body["endTime"], generation["timestamp"]);
    EXPECT_TRUE(generation_body["startTime"].get<std::string>().ends_with("+00:00"));
}

TEST_F(TracingTest, FailedCallsCarryTheErrorAndShareTheMeetingTrace) {
    // The script holds this one reply, so the first call fails and the second gets the fake's
    // default answer.
    chat.enqueue(testing::ScriptedReply::json(401, "bad key"));
    ASSERT_FALSE(generate_single(client, gateway, config, "transcript", block, context));
    ASSERT_TRUE(generate_single(client, gateway, config, "transcript", block, context));
    ASSERT_TRUE(langfuse.wait_for_requests(2, std::chrono::seconds(10)));

    // Sends may arrive in any order.
    auto first = batch(0);
    auto second = batch(1);
    // Only a failed generation has a "level" field. After the swap, first is the successful call
    // and second the failed one, whichever arrived earlier.
    if (first["batch"][1]["body"].contains("level")) std::swap(first, second);
    const auto& failed = second["batch"][1]["body"];
    EXPECT_EQ(failed["level"], "ERROR");
    EXPECT_EQ(failed["statusMessage"], "LLM API request failed: bad key");
    // A failed call still writes its output fields, as null; they are not left out, as the key
    // list below confirms.
    EXPECT_TRUE(failed["output"].is_null());
    EXPECT_TRUE(second["batch"][0]["body"]["output"].is_null());
    EXPECT_EQ(keys(failed),
              (std::vector<std::string>{"id", "traceId", "name", "model", "input", "output", "level",
                                        "statusMessage", "metadata", "startTime", "endTime"}));
    EXPECT_FALSE(first["batch"][1]["body"].contains("statusMessage"));

    // Both calls share the trace id but have their own event and generation ids, so the second
    // adds to the meeting's trace instead of repeating the first entry.
    EXPECT_EQ(first["batch"][0]["body"]["id"], second["batch"][0]["body"]["id"]);
    EXPECT_EQ(first["batch"][1]["body"]["traceId"], second["batch"][1]["body"]["traceId"]);
    EXPECT_NE(first["batch"][0]["id"], second["batch"][0]["id"]);
    EXPECT_NE(first["batch"][1]["body"]["id"], second["batch"][1]["body"]["id"]);
}

TEST_F(TracingTest, TracingOffSendsNothing) {
    set_langfuse_tracer_for_tests(nullptr);
    ASSERT_TRUE(generate_single(client, gateway, config, "transcript", block, context));
    // A tracker can be started and finished with tracing off as well, so callers need no check of
    // their own.
    auto tracker = LlmCallTracker::start("OpenRouter", "m", "s", "u", "meeting-42", "t");
    std::move(tracker).finish_error("boom");
    EXPECT_TRUE(langfuse.requests().empty());  // no send task exists to race with
}

TEST_F(TracingTest, SendOutcomesOnlyReachTheLog) {
    auto& log = testing::LogCapture::instance();
    log.clear();
    const HttpClient sender;
    const std::string auth = "Basic " + base64_encode("pk-lf:sk-lf-secret");
    // Called directly, without a spawner, so the outcome is in the log as soon as the call returns
    // and no waiting is needed.
    send_to_langfuse(langfuse.url() + "/api/public/ingestion", auth, sender,
                     ordered_json{{"batch", ordered_json::array()}}, "meeting-7");
    EXPECT_TRUE(
        log.contains("INFO app_lib::llm::langfuse: [Langfuse] Sending trace for meeting_id: meeting-7"));
    EXPECT_TRUE(log.contains("[Langfuse] Trace sent for meeting_id: meeting-7 | Response: {\"successes\""));

    // A reply with an error status is logged with its status text and body.
    langfuse.enqueue(testing::ScriptedReply::json(401, R"({"message":"Invalid credentials"})"));
    send_to_langfuse(langfuse.url() + "/api/public/ingestion", auth, sender, ordered_json::object(),
                     "meeting-7");
    EXPECT_TRUE(
        log.contains("WARN app_lib::llm::langfuse: [Langfuse] Failed to send trace for meeting-7: 401 "
                     "Unauthorized - {\"message\":\"Invalid credentials\"}"));

    // This URL is plain http to a public host, so the client refuses it and no response exists.
    // That path has its own wording, "HTTP error", unlike the rejected reply above.
    send_to_langfuse("http://lf.example/api/public/ingestion", auth, sender, ordered_json::object(),
                     "meeting-7");
    EXPECT_TRUE(
        log.contains("WARN app_lib::llm::langfuse: [Langfuse] HTTP error for meeting_id meeting-7: "));
    // Runs over the records of all three outcomes, because an error text could also carry the
    // header along.
    for (const auto& record : log.records()) EXPECT_EQ(record.find(auth), std::string::npos) << record;
}

}  // namespace
}  // namespace tavelo::llm
