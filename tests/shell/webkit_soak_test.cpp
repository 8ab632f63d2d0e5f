// The desktop window under a day's use, compressed: a page that calls a mix of commands (sync and async,
// answers and errors, 1 MB replies, 10,000 calls at once, a 50 MB argument), events flowing, a recording
// with the generated model while speech plays, reloads and every route; then the window closed while
// calls are in flight. The process must stay up and no sanitizer may report.
#include "tests/support/app_process.h"
#include "tests/support/needed_programs.h"
#include "util/json.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

using tavelo::util::Json;

namespace tavelo::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool have_display_peers() { return std::getenv("TAVELO_PEERS_ENV") && std::getenv("DISPLAY"); }

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int soak_seconds() {
    const char* text = std::getenv("TAVELO_SOAK_SECONDS");
    int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 120;
}

// Resident memory of `root` and every process below it (the web and network processes), in KiB.
long tree_rss_kib(pid_t root) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, long> rss;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream status(fs::path("/proc") / entry->d_name / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("PPid:")) parent[pid] = std::atoi(line.c_str() + 5);
            if (line.starts_with("VmRSS:")) rss[pid] = std::atol(line.c_str() + 6);
        }
    }
    if (proc) closedir(proc);
    long total = 0;
    for (const auto& [pid, kib] : rss)
        for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0)
            if (p == root) {
                total += kib;
                break;
            }
    return total;
}

// Plays a sentence into the virtual microphone `times` times, a few seconds apart.
class Speaker {
public:
    Speaker(const fs::path& folder, int times) : wav_(folder / "speech.wav") {
        std::string make =
            "espeak-ng -s 150 -w '" + wav_.string() + "' 'Please send the quarterly report tomorrow.'";
        if (std::system(make.c_str()) != 0) return;
        thread_ = std::thread([this, times] {
            for (int played = 0; played < times && !stop_; ++played) {
                std::string play = "paplay --device=micsink '" + wav_.string() + "' 2>/dev/null";
                if (std::system(play.c_str()) != 0) std::this_thread::sleep_for(1s);
                for (int i = 0; i < 30 && !stop_; ++i) std::this_thread::sleep_for(100ms);
            }
        });
    }
    ~Speaker() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    fs::path wav_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(WebkitSoak, ADayOfCallsEventsReloadsAndRoutes) {
    if (!have_display_peers())
        TAVELO_SKIP_OR_FAIL_ON_CI() << "needs the test peers (Xvfb, session bus, PulseAudio)";
    AppFolders folders;
    fs::create_directories(folders.app_data() / "models");
    fs::copy_file(TAVELO_SPEAKING_MODEL, folders.app_data() / "models" / "ggml-tiny.bin");
    std::string script = read_file(TAVELO_SOAK_PAGE_SCRIPT);
    const int seconds = soak_seconds();
    script.replace(script.find("__SOAK_SECONDS__"), 16, std::to_string(seconds));

    AppProcess desktop(folders, script);
    // A few sentences from the start of the recording: the stop then waits for only a few segments, however
    // slowly this machine transcribes them (under the sanitizers, beside other work, half a minute each).
    constexpr int kSentences = 3;
    auto recording = desktop.wait_log("soak progress: recording ", std::chrono::seconds(seconds) + 5min);
    ASSERT_TRUE(recording) << "the page never started the recording: " << desktop.stderr_text();
    Speaker speaker(folders.root.path(), kSentences);
    std::optional<std::string> report;
    for (int minute = 1; !report && desktop.alive(); ++minute) {
        report = desktop.wait_log("soak report ", 60s);
        std::printf("soak: minute %d, process tree RSS %ld MiB\n", minute,
                    tree_rss_kib(desktop.pid()) / 1024);
        std::fflush(stdout);
        if (minute > seconds / 60 + 5) break;  // a guard: the page never reported
    }
    ASSERT_TRUE(desktop.alive()) << "the process ended: " << desktop.stderr_text();
    if (!report) {
        std::string log = desktop.log_text();
        std::string progress;
        for (std::size_t at = 0; (at = log.find("soak progress: ", at)) != std::string::npos; ++at)
            progress += log.substr(at, log.find('\n', at) - at) + "\n";
        FAIL() << "the page never reported; its progress:\n"
               << progress << "last log lines:\n"
               << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    }
    Json counts = Json::parse(*report);
    std::printf("soak: %s\n", counts.dump().c_str());
    EXPECT_EQ(counts["bad"], 0) << counts.dump();
    EXPECT_EQ(counts["lost"], 0) << counts.dump();
    EXPECT_EQ(counts["missingTicks"], 0) << counts.dump();
    EXPECT_EQ(counts["burst"], "ok");
    EXPECT_EQ(counts["big"], "ok");
    EXPECT_EQ(counts["recording"], "started") << counts.dump();
    EXPECT_EQ(counts["stopped"], "ok") << counts.dump();
    EXPECT_GT(counts["transcripts"].get<int>(), 0) << "no transcript-update reached the page";
    // The first load, two reloads and seven routes.
    EXPECT_EQ(counts["loads"], 10) << counts.dump();

    // No tray host under a bare X server: said once, and the program goes on without a tray.
    std::string log = desktop.log_text();
    std::size_t tray_lines = 0;
    for (std::size_t at = 0; (at = log.find("Failed to create system tray: ", at)) != std::string::npos; ++at)
        ++tray_lines;
    EXPECT_EQ(tray_lines, 1u);

    auto status = desktop.terminate();
    EXPECT_TRUE(status && (*status >= 0 || *status == -SIGTERM))
        << "ended by signal " << (status ? -*status : 0);
    EXPECT_FALSE(has_sanitizer_report(desktop.stderr_text())) << desktop.stderr_text();
}

// Calls still waiting when the window closes: the program ends cleanly, as its close button asks.
TEST(WebkitSoak, WindowClosedWithCallsInFlight) {
    if (!have_display_peers()) TAVELO_SKIP_OR_FAIL_ON_CI() << "needs the test peers (Xvfb, session bus)";
    AppFolders folders;
    constexpr const char* kScript = R"JS(
(async () => {
  const post = (cmd, args = {}) => window.webkit.messageHandlers.tavelo.postMessage(JSON.stringify({ cmd, args }));
  for (let i = 0; i < 300; i++) post('__test_echo', { value: i, delay_ms: i % 50 === 0 ? 0 : 20 + i }).catch(() => {});
  for (let i = 0; i < 5; i++) post('__test_echo', { size: 1048576, delay_ms: 10 * i }).catch(() => {});
  await post('write_frontend_log', { level: 'info', message: 'closing with calls in flight' });
  post('__test_close_window');
})();
)JS";
    AppProcess desktop(folders, kScript);
    ASSERT_TRUE(desktop.wait_log("closing with calls in flight", 60s)) << desktop.stderr_text();
    auto status = desktop.wait_exit(60s);  // a guard, not a speed check
    ASSERT_TRUE(status) << "the window closed but the program kept running";
    EXPECT_EQ(*status, 0) << desktop.stderr_text();
    EXPECT_FALSE(has_sanitizer_report(desktop.stderr_text())) << desktop.stderr_text();
}

}  // namespace
}  // namespace tavelo::testing
