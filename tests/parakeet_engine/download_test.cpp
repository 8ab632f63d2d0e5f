// Downloads from a loopback model host: four files checked, then the folder moved into place.
#include "core/app_handle.h"
#include "parakeet_engine/engine_slot.h"
#include "parakeet_engine/model_download.h"
#include "parakeet_engine/parakeet_commands.h"
#include "parakeet_engine/parakeet_engine.h"
#include "support/scripted_http_server.h"
#include "test_support.h"
#include "tests/support/command_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

using tavelo::util::Json;

namespace tavelo::parakeet_engine {

using whisper_engine::ModelStatus;

namespace {

namespace fs = std::filesystem;
using namespace testing;
using test::ScriptedHttpServer;
using Reply = tavelo::testing::CommandReply;
using Event = tavelo::testing::EmittedEvent;

// v3 serves the downloads that succeed or are cancelled. The failure cases use v2, because only v2
// has a pinned digest in the host's settings.
constexpr const char* kV3 = "parakeet-tdt-0.6b-v3-int8";
constexpr const char* kV2 = "parakeet-tdt-0.6b-v2-int8";

// Routes h.call to the Parakeet commands and collects the events they emit. The engine behind them
// is the shared one, so a new Harness does not reset any model state.
class Harness : public tavelo::testing::CommandHarness {
public:
    Harness() : CommandHarness(register_parakeet_engine_commands) {}
};

// Reads in binary mode, so the bytes match those on disk. A file that cannot be opened gives an
// empty string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The engine slot and the deployment settings are process-wide: one host and one engine serve every test,
// each test choosing the host's files.
class ModelHost {
public:
    // Built on first use and kept until the process ends, so the constructor's settings and engine
    // setup run once, whichever test comes first.
    static ModelHost& get() {
        static ModelHost host;
        return host;
    }
    // Answers GET /<repo>/resolve/main/<file> from `files` (by file name); 404 for the rest.
    void serve(std::map<std::string, std::string> files) {
        // The request handler reads these members under the same mutex, so a request sees either
        // the old set of files or the new one.
        std::lock_guard lock(mutex_);
        files_ = std::move(files);
        // Clears the faults set by an earlier test. For that reason serve() comes first and
        // trickle() or remove_folder_during() after it; the other way round the fault would be
        // lost.
        trickle_.clear();
        removed_ = {};
    }
    // Halfway through this file's body, the folder it is written into is removed, as something that
    // ignores the download's lock would.
    void remove_folder_during(const std::string& file, fs::path folder) {
        std::lock_guard lock(mutex_);
        removed_ = {file, std::move(folder)};
    }
    // This file's body never ends until the client goes away.
    void trickle(const std::string& file) {
        std::lock_guard lock(mutex_);
        trickle_ = file;
    }
    // Builds a new map on each call, so a test can erase or replace an entry without touching the
    // model on disk. The keys are bare file names because the handler looks files up that way.
    static std::map<std::string, std::string> model_files() {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(tiny_model()))
            files[entry.path().filename().string()] = read_file(entry.path());
        return files;
    }
    // The final place of a model. An unfinished download lives in download_temp_dir() instead, and
    // the tests check both.
    fs::path folder(const std::string& name) const { return models_.path() / "parakeet" / name; }
    std::shared_ptr<ParakeetEngine> engine() const { return commands::current_engine(); }
    ScriptedHttpServer& server() { return server_; }

private:
    ModelHost()
        : server_([this](const ScriptedHttpServer::Request& request,
                         ScriptedHttpServer::Connection& connection) {
              // Keeps what follows the last slash:
              // "/parakeet-tdt-0.6b-v3-onnx/resolve/main/vocab.txt" gives "vocab.txt". The
              // repository part is not looked at, so v2 and v3 get the same files.
              const std::string file = request.target.substr(request.target.rfind('/') + 1);
              std::string body;
              bool found = false;
              bool endless = false;
              fs::path remove_during;
              {
                  // Copies what the answer needs and releases the lock before sending. The slow
                  // answers below sleep between sends, and holding the mutex would block a test
                  // calling serve() meanwhile.
                  std::lock_guard lock(mutex_);
                  auto it = files_.find(file);
                  found = it != files_.end();
                  if (found) body = it->second;
                  endless = file == trickle_;
                  if (file == removed_.first) remove_during = removed_.second;
              }
              if (found && !remove_during.empty()) {
                  const std::string_view all = body;
                  // Announces the full length but sends only the first half, which keeps the
                  // client in the middle of the body while the folder is removed.
                  if (!connection.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(all.size()) +
                                       "\r\n\r\n") ||
                      !connection.send(all.substr(0, all.size() / 2)))
                      return;
                  // Once the file is open, so that it is written to the end.
                  for (int i = 0; i < 3000 && !fs::exists(remove_during / file); ++i)
                      connection.sleep(std::chrono::milliseconds(20));
                  // The wait above gives up after 3000 rounds of 20 ms, about 60 s, and the
                  // removal then goes ahead anyway.
                  fs::remove_all(remove_during);
                  // The rest still arrives, so the announced length is met and the download fails
                  // over the missing folder, not over a short body.
                  connection.send(all.substr(all.size() / 2));
                  return;
              }
              // Tested before found, so a trickled file stalls even if it is not in files_.
              if (endless) {
                  // At 4096 bytes every 20 ms, the announced 100,000,000 bytes would take about
                  // 24,400 rounds, over 480 s, so the client is still in mid-body when a test
                  // cancels.
                  if (!connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n")) return;
                  for (int i = 0; i < 100000; ++i) {
                      // A failed send means the client has gone, and this is what normally ends
                      // the loop.
                      if (!connection.send(std::string(4096, 'x'))) return;
                      connection.sleep(std::chrono::milliseconds(20));
                  }
                  return;
              }
              // Decided by found and not by an empty body: the empty decoder case needs a 200
              // answer with no bytes.
              if (!found) return connection.respond(404, "");
              connection.respond(200, body, {"Content-Type: application/octet-stream"});
          }) {
        // The members are already built here, so the server's address is known and can go into the
        // settings file.
        const fs::path settings = config_.path() / "deployment.json";
        // The v2 preprocessor has a pinned digest, the other files are checked by their format.
        const fs::path digest = config_.path() / "nemo128.sha256";
        // sha256sum prints 64 hex digits and then the file name, which is why only the first 64
        // characters are kept below.
        EXPECT_EQ(std::system(("sha256sum '" + (tiny_model() / "nemo128.onnx").string() + "' > '" +
                               digest.string() + "'")
                                  .c_str()),
                  0);
        // An entry reads repository/file=digest. It names the v2 repository only, so the same
        // preprocessor is downloaded for v3 without a pin.
        const std::string pin = "parakeet-tdt-0.6b-v2-onnx/nemo128.onnx=" + read_file(digest).substr(0, 64);
        // The unnamed stream is destroyed at the end of this statement, so the file is written and
        // closed before the environment variable points to it.
        std::ofstream(settings)
            << Json{{"parakeet_model_host_url", server_.url("")}, {"parakeet_model_sha256", pin}}.dump();
        ::setenv("TAVELO_DEPLOYMENT", settings.c_str(), 1);
        // The directory comes first, then init, which fills the slot that engine() reads on the
        // last line.
        commands::set_models_directory(models_.path());
        EXPECT_TRUE(commands::parakeet_init());
        engine()->discover_models();
    }

    TempDir models_;
    TempDir config_;
    // Guards files_, trickle_ and removed_, which the tests write and the request handler reads.
    std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::string trickle_;
    // File name and folder to remove. An empty folder means that no removal is planned.
    std::pair<std::string, fs::path> removed_;
    // Declared last, so it is built after the mutex and the maps its handler uses and destroyed
    // before them. Moving it up would let a request reach members that do not exist.
    ScriptedHttpServer server_;
};

// Keeps the order and leaves out the payloads; the cancel test searches the result for an event
// that must not occur.
std::vector<std::string> names_of(const std::vector<Event>& events) {
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.name);
    return names;
}

TEST(ParakeetDownload, FourFilesArriveAndTheModelLoads) {
    auto& host = ModelHost::get();
    Harness h;
    host.serve(ModelHost::model_files());
    // The server is shared and its request list grows across tests, so this test counts from here.
    const std::size_t before = host.server().requests().size();

    Reply reply = h.call("parakeet_download_model", {{"modelName", kV3}});
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, nullptr);

    auto requests = host.server().requests();
    // Exactly one request for each file, with no probe or retry. The ASSERT also covers the
    // indexed reads below.
    ASSERT_EQ(requests.size(), before + 4);
    EXPECT_EQ(requests[before].target, "/parakeet-tdt-0.6b-v3-onnx/resolve/main/encoder-model.int8.onnx");
    EXPECT_EQ(requests[before + 3].target, "/parakeet-tdt-0.6b-v3-onnx/resolve/main/vocab.txt");

    auto events = h.take_events();
    ASSERT_GE(events.size(), 3u);
    // Starts below zero so that a first progress of 0 passes the check.
    int last = -1;
    // Stops one short of the end, because the last event is the completion and has no progress.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        ASSERT_EQ(events[i].name, "parakeet-model-download-progress");
        const int progress = events[i].payload["progress"].get<int>();
        EXPECT_GE(progress, last);
        // 100 may appear only in the event just before the completion. With five events, indices 0
        // to 3 are progress and only index 3 may say 100.
        EXPECT_TRUE(progress < 100 || i + 2 == events.size()) << "100 before the end";
        last = progress;
    }
    EXPECT_EQ(last, 100);
    EXPECT_EQ(events.back().payload.dump(), R"({"modelName":"parakeet-tdt-0.6b-v3-int8"})");
    EXPECT_EQ(events.back().name, "parakeet-model-download-complete");

    EXPECT_TRUE(host.engine()->catalogue_entry(kV3)->status.is<ModelStatus::Available>());
    // The temporary folder must be gone once the model is in its final place.
    EXPECT_FALSE(fs::exists(download_temp_dir(host.engine()->models_dir(), kV3)));
    ASSERT_TRUE(host.engine()->load_model(kV3));
    EXPECT_EQ(host.engine()->transcribe_audio(audio_of({{{1, 2.0f}}})).value(), "hello");
    // Later tests share this engine and expect v3 to be absent. Unloading and removing the folder
    // is not enough: discover_models makes the catalogue see the change on disk.
    host.engine()->unload_model();
    fs::remove_all(host.folder(kV3));
    host.engine()->discover_models();
}

// An engine whose models were never listed downloads a catalogue model as one that was, and knows it
// afterwards; a name outside the catalogue is still not found.
TEST(ParakeetDownload, AModelDownloadsBeforeAnyModelList) {
    auto& host = ModelHost::get();
    host.serve(ModelHost::model_files());
    TempDir models;
    // A separate engine with its own folder, outside the process-wide slot. Only the file server
    // is shared, so nothing needs cleaning up in the host's engine.
    auto engine = ParakeetEngine::new_with_models_dir(models.path());
    ASSERT_TRUE(engine) << engine.error();
    const DownloadSource source{host.server().url(""), ""};
    // Calls the download directly instead of through a command, so the error texts below lack the
    // command's "Failed to download Parakeet model: " prefix.
    auto downloaded = download_model(**engine, kV3, source, nullptr);
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(*downloaded, DownloadOutcome::Downloaded);
    // No discover_models in between: the download itself must have updated the entry.
    EXPECT_TRUE((*engine)->catalogue_entry(kV3)->status.is<ModelStatus::Available>());
    EXPECT_TRUE(fs::exists(models.path() / "parakeet" / kV3 / "vocab.txt"));
    EXPECT_EQ(download_model(**engine, "parakeet-nope", source, nullptr).error(),
              "Model parakeet-nope not found");
}

TEST(ParakeetDownload, RoutingWeightsPercentAndPins) {
    // Two spaces between the entries and an upper-case digest: the parser must accept both and
    // return the digest in lower case.
    const std::string pins =
        "parakeet-tdt-0.6b-v3-onnx/vocab.txt=AB12  parakeet-tdt-0.6b-v2-onnx/vocab.txt=cd34";
    EXPECT_EQ(pinned_digest(pins, "parakeet-tdt-0.6b-v3-onnx", "vocab.txt"), "ab12");
    EXPECT_EQ(pinned_digest(pins, "parakeet-tdt-0.6b-v2-onnx", "vocab.txt"), "cd34");
    // A file without an entry gives an empty string, not an error.
    EXPECT_EQ(pinned_digest(pins, "parakeet-tdt-0.6b-v2-onnx", "nemo128.onnx"), "");
    // The "-int8" ending is replaced by "-onnx" to get the repository name.
    EXPECT_EQ(repository_name(kV2), "parakeet-tdt-0.6b-v2-onnx");
    EXPECT_EQ(repository_name(kV3), "parakeet-tdt-0.6b-v3-onnx");
    // Expects four weights, one for each file of a model.
    auto total = [](const std::vector<std::uint64_t>& w) { return w[0] + w[1] + w[2] + w[3]; };
    EXPECT_EQ(total(file_weights(kV3, QuantizationType::Int8)), 670'433'900u);
    EXPECT_EQ(total(file_weights(kV2, QuantizationType::Int8)), 661'149'380u);
    EXPECT_EQ(total(file_weights(kV3, QuantizationType::FP32)), 2'554'533'900u);
    // 326,000,000 of 670,433,900 is 48.6 percent, so the result is cut down, not rounded to 49.
    EXPECT_EQ(overall_percent(326'000'000, 670'433'900), 48);
    // Even a full count stops at 99. The 100 that the first test sees is therefore not a result of
    // this function.
    EXPECT_EQ(overall_percent(670'433'900, 670'433'900), 99);
    // Receiving more than the expected total is possible and must not push the figure past 99.
    EXPECT_EQ(overall_percent(900'000'000, 670'433'900), 99);
}

// Nothing half-installed: a missing or damaged file leaves no folder and the model Missing.
TEST(ParakeetDownload, FailuresLeaveTheModelMissing) {
    auto& host = ModelHost::get();
    // The host answers 404 for the erased file and serves the rest unchanged.
    auto without = [](const std::string& file) {
        auto files = ModelHost::model_files();
        files.erase(file);
        return files;
    };
    // Replaces the body of one file, so exactly one check can fail and the error must name that
    // file.
    auto with = [](const std::string& file, std::string body) {
        auto files = ModelHost::model_files();
        files[file] = std::move(body);
        return files;
    };
    // The error is compared as the start of the reply after the command's prefix, the kind
    // exactly.
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        std::string error;
        const char* kind;
        const char* removed_during = nullptr;  // the file during which the unfinished folder is removed
    };
    // The replacement preprocessor is the encoder, itself a valid model file, so the format check
    // has nothing against it and only the digest can reject it. The short vocabulary has
    // well-formed lines and fails just for lack of <blk>.
    const std::vector<Case> cases = {
        {"404 on the third file", without("nemo128.onnx"),
         "Failed to download nemo128.onnx: Download failed with HTTP 404", "http_status"},
        {"an encoder that is not a model", with("encoder-model.int8.onnx", "<html>rate limited</html>"),
         "Failed to download encoder-model.int8.onnx: the downloaded file is not an ONNX model",
         "invalid_file"},
        {"an empty decoder", with("decoder_joint-model.int8.onnx", ""),
         "Failed to download decoder_joint-model.int8.onnx: the downloaded file is empty", "invalid_file"},
        {"a preprocessor that is not the pinned one",
         with("nemo128.onnx", read_file(tiny_model() / "encoder-model.int8.onnx")),
         "Failed to download nemo128.onnx: the downloaded file does not match its pinned digest",
         "invalid_file"},
        {"a vocabulary without the blank", with("vocab.txt", "a 0\nb 1\n"),
         "Failed to download vocab.txt: the downloaded vocabulary does not read: Missing <blk> token in "
         "vocabulary",
         "invalid_file"},
        {"the unfinished folder removed under the download", ModelHost::model_files(),
         "Failed to download encoder-model.int8.onnx: the unfinished download was removed while it ran",
         "invalid_file", "encoder-model.int8.onnx"},
    };
    // The cases run one after another on the same engine, so each also shows that the failure
    // before it left nothing to block a new download.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        host.serve(c.files);
        // Comes after serve(), which would clear it, and aims at the temporary folder, since the
        // final one does not exist yet.
        if (c.removed_during)
            host.remove_folder_during(c.removed_during, download_temp_dir(host.engine()->models_dir(), kV2));
        Reply reply = h.call("parakeet_download_model", {{"modelName", kV2}});
        ASSERT_FALSE(reply.ok);
        const std::string text = reply.value.get<std::string>();
        EXPECT_TRUE(text.starts_with("Failed to download Parakeet model: " + c.error)) << text;
        auto events = h.take_events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().name, "parakeet-model-download-error");
        // The event carries the same text as the reply, without the command's prefix.
        EXPECT_EQ(events.back().payload["error"],
                  text.substr(std::string("Failed to download Parakeet model: ").size()));
        EXPECT_EQ(events.back().payload["kind"], c.kind);
        EXPECT_FALSE(fs::exists(host.folder(kV2)));
        EXPECT_FALSE(fs::exists(download_temp_dir(host.engine()->models_dir(), kV2)));
        EXPECT_TRUE(host.engine()->catalogue_entry(kV2)->status.is<ModelStatus::Missing>());
    }

    Harness h;
    // Joined to the models folder, this name would lead back to that folder itself. It is not in
    // the catalogue, so the answer is "not found".
    Reply unknown = h.call("parakeet_download_model", {{"modelName", "../parakeet"}});
    EXPECT_EQ(unknown.value, "Failed to download Parakeet model: Model ../parakeet not found");
    EXPECT_EQ(
        h.take_events().back().payload.dump(),
        R"({"error":"Model ../parakeet not found","modelName":"../parakeet","kind":"other","status":null})");
}

// Relies on v3 being absent at the start, which the first test ensures by removing it and
// rescanning.
TEST(ParakeetDownload, CancelMidTransferLeavesNoFolder) {
    auto& host = ModelHost::get();
    Harness h;
    host.serve(ModelHost::model_files());
    // The decoder is the second file, so a finished encoder already lies in the temporary folder
    // and the cancel has to remove that as well.
    host.trickle("decoder_joint-model.int8.onnx");
    const fs::path partial =
        download_temp_dir(host.engine()->models_dir(), kV3) / "decoder_joint-model.int8.onnx";

    Reply download;
    // The call returns only when the download ends, so it needs its own thread. Its reply must not
    // be read before the join.
    std::thread downloading([&] { download = h.call("parakeet_download_model", {{"modelName", kV3}}); });
    // The loop waits until the partial file holds some bytes, for at most 500 rounds of 20 ms, or
    // 10 s. The overloads with ec report a file that is not there yet instead of throwing.
    std::error_code ec;
    for (int i = 0; i < 500 && !(fs::exists(partial, ec) && fs::file_size(partial, ec) > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(partial));

    // A second request while the first runs answers null and starts nothing.
    const std::size_t requests = host.server().requests().size();
    Reply duplicate = h.call("parakeet_download_model", {{"modelName", kV3}});
    EXPECT_TRUE(duplicate.ok);
    EXPECT_EQ(duplicate.value, nullptr);
    EXPECT_EQ(host.server().requests().size(), requests);

    Reply cancel = h.call("parakeet_cancel_download", {{"modelName", kV3}});
    EXPECT_TRUE(cancel.ok);
    EXPECT_EQ(cancel.value, nullptr);
    // The cancel's own reply says nothing of the outcome. The error text and the final events are
    // complete once the download has returned.
    downloading.join();
    EXPECT_EQ(download.value,
              "Failed to download Parakeet model: Failed to download decoder_joint-model.int8.onnx: Download "
              "cancelled by user");
    auto events = h.take_events();
    EXPECT_EQ(events.back().name, "parakeet-model-download-error");
    EXPECT_EQ(
        events.back().payload.dump(),
        R"({"error":"Failed to download decoder_joint-model.int8.onnx: Download cancelled by user","modelName":"parakeet-tdt-0.6b-v3-int8","kind":"cancelled","status":null})");
    // Covers both requests, since the duplicate ran on the same harness: neither may announce a
    // completed model.
    for (const auto& name : names_of(events)) EXPECT_NE(name, "parakeet-model-download-complete");
    EXPECT_FALSE(fs::exists(host.folder(kV3)));
    EXPECT_FALSE(fs::exists(download_temp_dir(host.engine()->models_dir(), kV3)));
    EXPECT_TRUE(host.engine()->catalogue_entry(kV3)->status.is<ModelStatus::Missing>());

    // The next request runs normally.
    host.serve(ModelHost::model_files());
    // serve() has cleared the trickle, so the decoder now arrives whole. Success also shows that
    // the earlier cancel does not carry over to a new download of the same name.
    EXPECT_TRUE(h.call("parakeet_download_model", {{"modelName", kV3}}).ok);
    EXPECT_TRUE(host.engine()->catalogue_entry(kV3)->status.is<ModelStatus::Available>());
    // Puts the shared engine back to having no v3 model, on disk and in the catalogue.
    fs::remove_all(host.folder(kV3));
    host.engine()->discover_models();
}

}  // namespace
}  // namespace tavelo::parakeet_engine
