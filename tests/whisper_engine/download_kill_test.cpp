// `tavelo --headless` killed while a model downloads from a loopback model host, at every tenth of the
// model's length: the next launch leaves no unfinished download behind, the model is missing rather than
// half there, and a download after it ends with the model available. And a second launch beside a live
// download leaves that download alone.

#include "support/scripted_http_server.h"
#include "tests/support/headless_session.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <thread>

using tavelo::util::Json;

namespace tavelo {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScriptedHttpServer;
using testing::AppFolders;
using testing::HeadlessSession;

constexpr auto kGuard = 60s;  // a guard against a hang, not a speed check

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Json status_of(HeadlessSession& session, const std::string& name, const char* command) {
    const Json models = session.call(command);
    for (const auto& model : models.value("ok", Json::array()))
        if (model["name"] == name) return model["status"];
    return models;
}

// Waits for a condition the program brings about (a file growing), bounded by the guard.
template <class Done>
bool wait_until(Done done) {
    for (const auto end = std::chrono::steady_clock::now() + kGuard; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms))
        if (done()) return true;
    return false;
}

std::uintmax_t size_under(const fs::path& path) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) return fs::file_size(path, ec);
    std::uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(path, ec))
        if (entry.is_regular_file(ec)) total += entry.file_size(ec);
    return total;
}

TEST(ModelDownloadKilled, AtEveryTenthLeavesNothingForTheNextLaunch) {
    const std::string model = read_file(TAVELO_TINY_SHAPE_MODEL);
    ASSERT_GT(model.size(), 1u << 20);
    std::atomic<std::size_t> serve_bytes{model.size()};
    std::atomic<bool> release{false};
    ScriptedHttpServer host(
        [&](const ScriptedHttpServer::Request&, ScriptedHttpServer::Connection& connection) {
            const std::size_t part = serve_bytes.load();
            const std::string head =
                "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                std::to_string(model.size()) + "\r\n\r\n";
            if (!connection.send(head) || !connection.send(std::string_view(model).substr(0, part))) return;
            // The rest never comes: the program is killed while it waits.
            while (part < model.size() && !release.load()) connection.sleep(20ms);
        });
    AppFolders folders;
    const fs::path settings = folders.root.path() / "deployment.json";
    std::ofstream(settings) << Json{{"model_host_url", host.url("")},
                                    {"parakeet_model_host_url", host.url("")}};
    const std::map<std::string, std::string> env = {{"TAVELO_DEPLOYMENT", settings.string()}};
    const fs::path models = folders.app_data() / "models";
    const struct {
        const char* engine;
        const char* init;  // the launch makes the engine in the background; the pages ask for it first
        const char* name;
        const char* download;
        const char* list;
        fs::path temp;
    } engines[] = {
        {"Whisper", "whisper_init", "tiny", "whisper_download_model", "whisper_get_available_models",
         models / "ggml-tiny.bin.download"},
        {"Parakeet", "parakeet_init", "parakeet-tdt-0.6b-v3-int8", "parakeet_download_model",
         "parakeet_get_available_models", models / "parakeet" / ".parakeet-tdt-0.6b-v3-int8.download"},
    };
    for (const auto& e : engines) {
        for (int tenth = 1; tenth <= 9; ++tenth) {
            SCOPED_TRACE(std::string(e.engine) + ", killed at " + std::to_string(tenth) + "/10");
            serve_bytes = model.size() * std::size_t(tenth) / 10;
            {
                HeadlessSession session(folders, env);
                session.call(e.init);
                session.call(e.list);
                session.send(e.download, {{"modelName", e.name}});
                // What the host sent has reached the file, up to the writer's buffer.
                ASSERT_TRUE(wait_until([&] {
                    return size_under(e.temp) + (64u << 10) >= serve_bytes.load();
                })) << size_under(e.temp)
                    << " of " << serve_bytes.load();
                ASSERT_EQ(::kill(session.pid(), SIGKILL), 0);
            }  // reaped here
            EXPECT_TRUE(fs::exists(e.temp)) << "the kill left no unfinished download to clean";
            HeadlessSession next(folders, env);
            next.call(e.init);
            EXPECT_EQ(status_of(next, e.name, e.list), "Missing");
            EXPECT_FALSE(fs::exists(e.temp)) << "left for good";
            EXPECT_EQ(next.finish(), 0);
        }
        if (std::string_view(e.engine) == "Parakeet") continue;  // its four files are not served here
        serve_bytes = model.size();
        HeadlessSession last(folders, env);
        last.call(e.init);
        status_of(last, e.name, e.list);
        const Json done = last.call(e.download, {{"modelName", e.name}}, kGuard);
        EXPECT_TRUE(done.contains("ok")) << done.dump();
        EXPECT_EQ(status_of(last, e.name, e.list), "Available");
        EXPECT_FALSE(fs::exists(e.temp));
        EXPECT_EQ(last.finish(), 0);
    }
    release = true;
}

// The host holds the held file's second half until the second launch's clean-up is over, so the download
// is alive, its unfinished file half written, all through that clean-up.
TEST(ModelDownloadBesideASecondLaunch, CompletesAndTheModelIsAvailable) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(TAVELO_TINY_PARAKEET))
        files[entry.path().filename().string()] = read_file(entry.path());
    files["ggml-tiny.bin"] = read_file(TAVELO_TINY_SHAPE_MODEL);
    // Each engine's first file; a download asks for no other engine's files.
    const std::set<std::string> held = {"ggml-tiny.bin", "encoder-model.int8.onnx"};
    std::atomic<bool> asked{false};
    std::atomic<bool> release{false};
    ScriptedHttpServer host(
        [&](const ScriptedHttpServer::Request& request, ScriptedHttpServer::Connection& connection) {
            const std::string name = request.target.substr(request.target.rfind('/') + 1);
            const auto found = files.find(name);
            if (found == files.end()) return connection.respond(404, "");
            const std::string_view body = found->second;
            if (!held.contains(name)) return connection.respond(200, body);
            const std::string head =
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
            if (!connection.send(head) || !connection.send(body.substr(0, body.size() / 2))) return;
            asked = true;
            while (!release.load()) connection.sleep(20ms);
            connection.send(body.substr(body.size() / 2));
        });
    AppFolders folders;
    const fs::path settings = folders.root.path() / "deployment.json";
    std::ofstream(settings) << Json{{"model_host_url", host.url("")},
                                    {"parakeet_model_host_url", host.url("")}};
    const std::map<std::string, std::string> env = {{"TAVELO_DEPLOYMENT", settings.string()}};
    const struct {
        const char* engine;
        const char* init;
        const char* name;
        const char* download;
        const char* list;
    } engines[] = {
        {"Whisper", "whisper_init", "tiny", "whisper_download_model", "whisper_get_available_models"},
        {"Parakeet", "parakeet_init", "parakeet-tdt-0.6b-v3-int8", "parakeet_download_model",
         "parakeet_get_available_models"},
    };
    for (const auto& e : engines) {
        SCOPED_TRACE(e.engine);
        asked = false;
        release = false;
        HeadlessSession downloading(folders, env);
        downloading.call(e.init);
        status_of(downloading, e.name, e.list);
        const int download = downloading.send(e.download, {{"modelName", e.name}});
        ASSERT_TRUE(wait_until([&] { return asked.load(); })) << "the download never reached the host";
        {
            HeadlessSession beside(folders, env);
            beside.call(e.init);  // the engine is made, its clean-up done
            EXPECT_EQ(beside.finish(), 0);
        }
        release = true;
        const Json done = downloading.reply(download, kGuard);
        EXPECT_TRUE(done.contains("ok")) << done.dump();
        EXPECT_EQ(status_of(downloading, e.name, e.list), "Available");
        EXPECT_EQ(downloading.finish(), 0);
    }
}

}  // namespace
}  // namespace tavelo
