/*
 * Runs model downloads against a scripted local host and checks what reaches the models folder,
 * the catalogue and the pages. ModelHost owns the server, the folder and the settings for the
 * whole process; a test sets the host's answer first and then starts a download, by command or by
 * a direct call. The bytes go to a ".download" file, and the model's own name appears after the
 * checks have passed. As the tests share the folder and the engine, they remove the tiny model
 * before or after use and check that no active download stays behind.
 */
#include "net/download.h"
#include "core/app_handle.h"
#include "support/scripted_http_server.h"
#include "test_support.h"
#include "tests/support/command_harness.h"
#include "whisper_engine/engine_slot.h"
#include "whisper_engine/model_download.h"
#include "whisper_engine/whisper_commands.h"
#include "whisper_engine/whisper_engine.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

using tavelo::util::ErrorKind;
using tavelo::util::Json;

namespace tavelo {

using whisper_engine::ModelStatus;
using whisper_engine::register_whisper_engine_commands;

namespace {

namespace fs = std::filesystem;
using test::ScriptedHttpServer;
using whisper_engine::testing::TempDir;

using Reply = testing::CommandReply;
using Event = testing::EmittedEvent;

class Harness : public testing::CommandHarness {
public:
    Harness() : CommandHarness(register_whisper_engine_commands) {}
};

// A file that cannot be opened gives an empty string, so comparing it with the expected bytes
// fails rather than throws.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The engine slot and the deployment settings are process-wide: one model host and one engine serve every
// test here, each test scripting the host's answer.
class ModelHost {
public:
    using Handler = ScriptedHttpServer::Handler;

    // The host is made on the first call, and later calls return the same one, so the environment
    // and the engine are set up once.
    static ModelHost& get() {
        static ModelHost host;
        return host;
    }

    // The new answer holds for requests that arrive from now on; one already being served goes on
    // with its own copy of the handler.
    void answer_with(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    const std::string& model() const { return model_; }  // a model of the real tiny shape
    const fs::path& models_dir() const { return models_.path(); }
    std::shared_ptr<whisper_engine::WhisperEngine> engine() const {
        return whisper_engine::commands::current_engine();
    }
    ScriptedHttpServer& server() { return server_; }

private:
    // Members are built in the order of their declaration, not of this list: mutex_ and handler_
    // come before server_, so they exist by the time a request can arrive.
    ModelHost()
        : server_(
              [this](const ScriptedHttpServer::Request& request, ScriptedHttpServer::Connection& connection) {
                  Handler handler;
                  {
                      // The handler is copied under the lock and run outside it. An answer that
                      // takes seconds would otherwise block answer_with for as long.
                      std::lock_guard lock(mutex_);
                      handler = handler_;
                  }
                  if (handler)
                      handler(request, connection);
                  else
                      connection.respond(404, "");
              }),
          model_(read_file(TAVELO_TINY_SHAPE_MODEL)) {
        // The order matters: the server must be up to give its address, the settings file and the
        // variable naming it must be in place before they are read, and the folder must be set
        // before whisper_init makes the engine.
        const fs::path settings = config_.path() / "deployment.json";
        write_file(settings, Json{{"model_host_url", server_.url("")}}.dump());
        ::setenv("TAVELO_DEPLOYMENT", settings.c_str(), 1);
        whisper_engine::commands::set_models_directory(models_.path());
        EXPECT_TRUE(whisper_engine::commands::whisper_init());
        engine()->discover_models();
    }

    TempDir models_;
    TempDir config_;
    std::mutex mutex_;
    Handler handler_;
    ScriptedHttpServer server_;
    std::string model_;
};

// The handler owns the body, so the caller's string may go away while requests are still being
// answered.
void serve_body(std::string body) {
    ModelHost::get().answer_with([body = std::move(body)](const auto&, auto& connection) {
        connection.respond(200, body, {"Content-Type: application/octet-stream"});
    });
}

std::vector<std::string> names_of(const std::vector<Event>& events) {
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.name);
    return names;
}

TEST(WhisperDownload, FullDownloadEndsAvailableWithEventsInOrder) {
    auto& host = ModelHost::get();
    Harness h;
    // An earlier test may have left the model in the shared folder, and the check for the file
    // below must not pass because of that one.
    fs::remove(host.models_dir() / "ggml-tiny.bin");
    serve_body(host.model());
    // The server's request list grows over all tests in the process, so the test compares with the
    // count before it. One more request means that the download got through without a retry.
    const std::size_t requests_before = host.server().requests().size();

    Reply reply = h.call("whisper_download_model", {{"modelName", "tiny"}});
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, nullptr);

    auto requests = host.server().requests();
    ASSERT_EQ(requests.size(), requests_before + 1);
    EXPECT_EQ(requests.back().target, "/resolve/main/ggml-tiny.bin");

    auto events = h.take_events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().payload.dump(), R"({"modelName":"tiny","progress":0})");
    // Starting at -1 lets the opening 0 pass the same comparison as the later values; equal
    // neighbours are allowed, a step back is not.
    int last = -1;
    // Writing i + 1 < size() leaves out the last event, which is the completion, without
    // subtracting from an unsigned size.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        ASSERT_EQ(events[i].name, "model-download-progress");
        int progress = events[i].payload["progress"].get<int>();
        EXPECT_GE(progress, last);
        last = progress;
    }
    EXPECT_EQ(last, 100);
    EXPECT_EQ(events.back().name, "model-download-complete");
    EXPECT_EQ(events.back().payload.dump(), R"({"modelName":"tiny"})");

    auto entry = host.engine()->catalogue_entry("tiny");
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->status.is<ModelStatus::Available>());
    EXPECT_EQ(entry->path, host.models_dir() / "ggml-tiny.bin");
    // The comparison sits inside EXPECT_TRUE so that a mismatch does not print megabytes of model
    // bytes, as EXPECT_EQ would.
    EXPECT_TRUE(read_file(host.models_dir() / "ggml-tiny.bin") == host.model());
    EXPECT_FALSE(fs::exists(host.models_dir() / "ggml-tiny.bin.download"));
    // A name left in this set would make the next download of the model look like a duplicate,
    // which does nothing.
    EXPECT_TRUE(host.engine()->active_downloads()->value.empty());
}

// A body that is not a whole model never takes the model's name: the installed file stays as it was.
TEST(WhisperDownload, RefusedBodiesLeaveTheInstalledFile) {
    auto& host = ModelHost::get();
    const std::string& model = host.model();
    std::string bad_magic = model;
    // An exclusive or with a non-zero value changes the byte whatever it was, so the magic number
    // is surely wrong while the length stays right.
    bad_magic[0] ^= 0x55;

    struct Case {
        const char* what;
        std::string body;
        std::string error_prefix;
    };
    // Each body gets past the checks that stop the ones before it or fails at a different one: 3
    // MiB is refused for its size alone, while the model less its last 1 MiB is big enough and is
    // refused for its content.
    const std::vector<Case> cases = {
        {"tampered magic", bad_magic, "Invalid model file: missing GGML/GGUF magic number"},
        {"truncated below the size gate", model.substr(0, 3 * 1024 * 1024), "Downloaded file is too small"},
        {"truncated inside the tensors", model.substr(0, model.size() - 1024 * 1024),
         "Downloaded file is not a valid model"},
    };
    const fs::path installed = host.models_dir() / "ggml-tiny.bin";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        // Nine bytes stand in for an installed model; the test needs to see them unchanged, not to
        // load them.
        write_file(installed, "installed");
        serve_body(c.body);

        Reply reply = h.call("whisper_download_model", {{"modelName", "tiny"}});
        ASSERT_FALSE(reply.ok);
        const std::string text = reply.value.get<std::string>();
        EXPECT_TRUE(text.starts_with("Failed to download model: " + c.error_prefix)) << text;

        auto events = h.take_events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().name, "model-download-error");
        // The event carries the reply's text without its "Failed to download model: " prefix.
        // Comparing the dumps checks the order of the keys as well as their values, and status is
        // null because the host itself answered 200.
        EXPECT_EQ(events.back().payload.dump(),
                  Json({{"error", text.substr(std::string("Failed to download model: ").size())},
                        {"modelName", "tiny"},
                        {"kind", "invalid_file"},
                        {"status", nullptr}})
                      .dump());
        for (const auto& e : events) EXPECT_NE(e.name, "model-download-complete");
        EXPECT_EQ(read_file(installed), "installed");
        EXPECT_FALSE(fs::exists(host.models_dir() / "ggml-tiny.bin.download"));
    }
    // The placeholder is no model, so it must not stay in the shared folder for the tests that
    // follow.
    fs::remove(installed);
}

TEST(WhisperDownload, UnsupportedModelAndDownloadsOff) {
    auto& host = ModelHost::get();
    Harness h;
    const std::size_t requests_before = host.server().requests().size();

    Reply reply = h.call("whisper_download_model", {{"modelName", "tiny-q5_0"}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "Failed to download model: Unsupported model: tiny-q5_0");
    auto events = h.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "model-download-error");
    EXPECT_EQ(
        events[0].payload.dump(),
        R"({"error":"Unsupported model: tiny-q5_0","modelName":"tiny-q5_0","kind":"other","status":null})");
    // The name is refused before the host is asked, which is also why no opening progress event
    // comes before the error.
    EXPECT_EQ(host.server().requests().size(), requests_before);

    // An empty host address means that downloads are not configured, even though the model name is
    // a valid one.
    auto off = whisper_engine::download_model(*host.engine(), "tiny", "", nullptr);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(), "Model downloads are not configured");
    EXPECT_TRUE(host.engine()->active_downloads()->value.empty());
}

// A failed download says why, as a kind the pages word in their language: the host's refusal with its
// status, a page instead of a model, a host that stalls, no host at all, none configured, a full disk.
TEST(WhisperDownload, FailuresCarryTheirKind) {
    auto& host = ModelHost::get();
    fs::remove(host.models_dir() / "ggml-tiny.bin");
    // One retry, no wait between; a host silent for 500 ms counts as stalled only where a case says so
    // (elsewhere the bound is generous: a loaded machine may answer late).
    net::DownloadConfig quick;
    quick.chunk_timeout = std::chrono::seconds(30);
    quick.base_backoff = std::chrono::milliseconds(1);
    quick.max_consecutive = 1;
    // Copying quick keeps its single retry and 1 ms backoff, so the two differ in the timeout
    // alone.
    net::DownloadConfig impatient = quick;
    impatient.chunk_timeout = std::chrono::milliseconds(500);

    struct Case {
        const char* what;
        ScriptedHttpServer::Handler answer;
        std::string host_url;  // the fake host when empty; "-" for none configured
        ErrorKind kind;
        // The HTTP status when the host refused, and 0 for failures that have none.
        int code;
        const char* error_part;
        const net::DownloadConfig* config;
    };
    const auto refuse = [](const auto&, ScriptedHttpServer::Connection& c) { c.respond(404, "Not Found"); };
    // The answer has status 200, so the status alone does not give it away; the few bytes of the
    // page fail the size check instead.
    const auto page = [](const auto&, ScriptedHttpServer::Connection& c) {
        c.respond(200, "<!DOCTYPE html><html><body>Sign in to continue</body></html>",
                  {"Content-Type: text/html"});
    };
    // Two seconds of silence exceed the 500 ms that impatient allows, but would be well within the
    // 30 s of quick.
    const auto stall = [](const auto&, ScriptedHttpServer::Connection& c) {
        c.sleep(std::chrono::seconds(2));
    };
    const std::vector<Case> cases = {
        {"404", refuse, "", ErrorKind::HttpStatus, 404, "HTTP 404", &quick},
        {"an HTML page", page, "", ErrorKind::InvalidFile, 0, "too small", &quick},
        {"a stalling host", stall, "", ErrorKind::Interrupted, 0, "timed out waiting for the response",
         &impatient},
        {"no host listening", refuse, "http://127.0.0.1:9", ErrorKind::NoConnection, 0, "retries", &quick},
        {"downloads off", refuse, "-", ErrorKind::NotConfigured, 0, "not configured", &quick},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host.answer_with(c.answer);
        const std::string url = c.host_url.empty()  ? host.server().url("")
                                : c.host_url == "-" ? ""
                                                    : c.host_url;
        // Calling the inner function directly lets each case pass its own address and timing,
        // which the command does not take as arguments.
        auto failed = whisper_engine::download_model_inner(*host.engine(), "tiny", url, nullptr, *c.config);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error_kind(), c.kind) << failed.error();
        EXPECT_EQ(failed.error_code(), c.code);
        EXPECT_NE(failed.error().find(c.error_part), std::string::npos) << failed.error();
        EXPECT_FALSE(fs::exists(host.models_dir() / "ggml-tiny.bin"));
    }

    // A full disk: /dev/full takes the file and refuses its bytes.
    serve_body(host.model());
    // On Linux a write to this device fails with "no space left", so the whole valid body is
    // served and the error can come just from the writing side.
    auto full = net::download_file_with_retry(
        net::download_http_client(), host.server().url("/resolve/main/ggml-tiny.bin"), "/dev/full", quick,
        [](std::uint64_t, std::uint64_t) {}, [] { return false; });
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error_kind(), ErrorKind::DiskFull) << full.error();

    // The pages get the kind and the status beside the text.
    Harness h;
    host.answer_with(refuse);
    Reply reply = h.call("whisper_download_model", {{"modelName", "tiny"}});
    ASSERT_FALSE(reply.ok);
    auto events = h.take_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "model-download-error");
    EXPECT_EQ(events.back().payload["kind"], "http_status");
    EXPECT_EQ(events.back().payload["status"], 404);
}

// A body that trickles on until the client goes away.
void serve_endless_body(const std::string& model) {
    // The model is captured by reference, unlike in serve_body, so the string passed in must
    // outlive the handler. The one ModelHost holds does.
    ModelHost::get().answer_with([&model](const auto&, ScriptedHttpServer::Connection& connection) {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(model.size()) + "\r\n\r\n";
        // The first 1 MiB goes out at once, so the temporary file soon has bytes in it and the
        // test can tell that the body is under way.
        if (!connection.send(head) || !connection.send(std::string_view(model).substr(0, 1024 * 1024)))
            return;
        // Each further 1 MiB takes 256 pieces of 4096 bytes at 20 ms, about 5 s, which leaves time
        // to cancel in the middle. A failed send ends the handler once the client has gone.
        for (std::size_t at = 1024 * 1024; at < model.size(); at += 4096) {
            connection.sleep(std::chrono::milliseconds(20));
            if (!connection.send(std::string_view(model).substr(at, 4096))) return;
        }
    });
}

TEST(WhisperDownload, CancelMidBodyLeavesNoFile) {
    auto& host = ModelHost::get();
    Harness h;
    fs::remove(host.models_dir() / "ggml-tiny.bin");
    serve_endless_body(host.model());
    const fs::path temp = host.models_dir() / "ggml-tiny.bin.download";

    Reply download;
    std::thread downloading([&] { download = h.call("whisper_download_model", {{"modelName", "tiny"}}); });
    std::error_code ec;
    // Waits up to 500 times 20 ms, about 10 s, for a file with bytes in it; an empty file would
    // not show that the body had begun to arrive.
    for (int i = 0; i < 500 && !(fs::exists(temp, ec) && fs::file_size(temp, ec) > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(temp));

    // A second request while the first runs does nothing and says nothing.
    Reply duplicate = h.call("whisper_download_model", {{"modelName", "tiny"}});
    EXPECT_TRUE(duplicate.ok);
    EXPECT_EQ(duplicate.value, nullptr);

    Reply cancel = h.call("whisper_cancel_download", {{"modelName", "tiny"}});
    EXPECT_TRUE(cancel.ok);
    // The download's reply is written by the other thread and its last event is sent from there,
    // so both may be read only after the join.
    downloading.join();
    // A cancelled download counts as a success with a null reply; the pages learn of the cancel
    // from the event.
    EXPECT_TRUE(download.ok) << download.value;
    EXPECT_EQ(download.value, nullptr);

    auto names = names_of(h.take_events());
    ASSERT_EQ(names.size(), 2u);  // the opening 0 %, then the cancel
    EXPECT_EQ(names[0], "model-download-progress");
    EXPECT_EQ(names[1], "model-download-cancelled");
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_FALSE(fs::exists(host.models_dir() / "ggml-tiny.bin"));
    EXPECT_TRUE(host.engine()->active_downloads()->value.empty());
    // A cancel request left here could stop the next download of the same model.
    EXPECT_TRUE(host.engine()->pending_cancel()->value.empty());
}

}  // namespace
}  // namespace tavelo
