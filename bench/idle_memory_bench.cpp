// Idle memory of whole process trees (PSS, so shared pages are counted once across them), in turns:
//   desktop   `tavelo` showing its pages (core, web and network processes, the crash companion)
//   bare      a bare WebKitGTK window on about:blank (bench/support/bare_webkit_window.c): the floor the web
//             engine sets
//   bare page the same bare window showing our home page, served by a `tavelo --serve` that is not counted:
//             the floor the web engine sets for our pages
//   serve     `tavelo --serve` (core and crash companion)
// Each tree is left to settle before it is read. Needs the display peers (scripts/ci-peers; scripts/bench
// starts them). Counters in MB, and desktop over each floor; home_page_extra_web_pss_mb is what our home
// page costs the web process over about:blank in the same run.
#include "tests/support/app_process.h"
#include "tests/support/serve_client.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tavelo::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kSettle = 15s;

constexpr const char* kReadyScript = R"JS(
window.webkit.messageHandlers.tavelo.postMessage(JSON.stringify(
  {cmd: 'write_frontend_log', args: {level: 'info', message: 'idle bench page ' + location.pathname}}));
)JS";

long field_kib(const fs::path& file, const std::string& name) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(name)) return std::atol(line.c_str() + name.size());
    return 0;
}

struct TreeMemory {
    double pss_mb = 0;
    double rss_mb = 0;
    double companion_pss_mb = 0;  // the process started with the crash-server argument
    double web_pss_mb = 0;        // WebKit's web processes, where a page's documents and scripts live
};

// `root` and every process below it.
TreeMemory tree_memory(pid_t root) {
    std::map<pid_t, pid_t> parent;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid > 0)
            parent[pid] =
                static_cast<pid_t>(field_kib(fs::path("/proc") / entry->d_name / "status", "PPid:"));
    }
    if (proc) closedir(proc);
    TreeMemory out;
    for (const auto& [pid, up] : parent) {
        bool in_tree = false;
        for (pid_t p = pid; p > 1 && !in_tree; p = parent.count(p) ? parent[p] : 0) in_tree = p == root;
        if (!in_tree) continue;
        const fs::path dir = fs::path("/proc") / std::to_string(pid);
        const double pss = double(field_kib(dir / "smaps_rollup", "Pss:")) / 1024.0;
        out.pss_mb += pss;
        out.rss_mb += double(field_kib(dir / "smaps_rollup", "Rss:")) / 1024.0;
        std::ifstream cmdline(dir / "cmdline");
        std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (args.find("--crash-reporter-server") != std::string::npos) out.companion_pss_mb += pss;
        // By name, not arguments: a sandbox launcher's arguments name the web process too.
        std::ifstream comm(dir / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.starts_with("WebKitWebProces")) out.web_pss_mb += pss;
    }
    return out;
}

TreeMemory tavelo_idle(const std::vector<std::string>& args) {
    AppFolders folders;
    AppProcess app(folders, args.empty() ? kReadyScript : "", {}, args);
    if (args.empty()) (void)app.wait_log("idle bench page", 60s);
    std::this_thread::sleep_for(kSettle);
    TreeMemory memory = tree_memory(app.pid());
    (void)app.terminate();
    return memory;
}

TreeMemory bare_window_idle(std::string address) {
    const std::string program = TAVELO_BARE_WEBKIT_WINDOW;
    char* argv[] = {const_cast<char*>(program.c_str()), address.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return {};
    std::this_thread::sleep_for(kSettle);
    TreeMemory memory = tree_memory(pid);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return memory;
}

// The bare window on the home page of a `tavelo --serve` started for it (its address carries the token).
TreeMemory bare_window_on_our_page() {
    AppFolders folders;
    AppProcess host(folders, "", {}, {"--serve"});
    auto endpoint = wait_serve_endpoint(host, 60s);
    TreeMemory memory = endpoint
                            ? bare_window_idle("http://" + endpoint->host() + "/?token=" + endpoint->token)
                            : TreeMemory{};
    (void)host.terminate();
    return memory;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_IdleTrees(benchmark::State& state) {
    if (!std::getenv("DISPLAY") || !std::getenv("TAVELO_PEERS_ENV")) {
        state.SkipWithError("needs the display peers (scripts/ci-peers start DIR; source DIR/peers.env)");
        return;
    }
    std::map<std::string, std::vector<double>> v;
    std::size_t round = 0;
    for (auto _ : state) {
        // The desktop and the bare windows take turns, starting one place later every round.
        for (std::size_t k = 0; k < 3; ++k) {
            switch ((round + k) % 3) {
                case 0: {
                    const TreeMemory d = tavelo_idle({});
                    v["desktop_pss_mb"].push_back(d.pss_mb);
                    v["desktop_rss_mb"].push_back(d.rss_mb);
                    v["desktop_companion_pss_mb"].push_back(d.companion_pss_mb);
                    break;
                }
                case 1: {
                    const TreeMemory b = bare_window_idle("about:blank");
                    v["bare_webkit_pss_mb"].push_back(b.pss_mb);
                    v["bare_webkit_rss_mb"].push_back(b.rss_mb);
                    v["bare_webkit_web_pss_mb"].push_back(b.web_pss_mb);
                    break;
                }
                default: {
                    const TreeMemory p = bare_window_on_our_page();
                    v["bare_page_pss_mb"].push_back(p.pss_mb);
                    v["bare_page_rss_mb"].push_back(p.rss_mb);
                    v["bare_page_web_pss_mb"].push_back(p.web_pss_mb);
                }
            }
        }
        const TreeMemory s = tavelo_idle({"--serve"});
        v["serve_pss_mb"].push_back(s.pss_mb);
        v["serve_companion_pss_mb"].push_back(s.companion_pss_mb);
        ++round;
    }
    for (const auto& [name, values] : v) state.counters[name] = median(values);
    const double bare = median(v["bare_webkit_pss_mb"]);
    const double bare_page = median(v["bare_page_pss_mb"]);
    state.counters["desktop_over_bare_pss"] = bare > 0 ? median(v["desktop_pss_mb"]) / bare : 0;
    state.counters["desktop_over_bare_page_pss"] =
        bare_page > 0 ? median(v["desktop_pss_mb"]) / bare_page : 0;
    state.counters["home_page_extra_pss_mb"] = bare_page - bare;
    state.counters["home_page_extra_web_pss_mb"] =
        median(v["bare_page_web_pss_mb"]) - median(v["bare_webkit_web_pss_mb"]);
}
BENCHMARK(BM_IdleTrees)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tavelo::testing

BENCHMARK_MAIN();
