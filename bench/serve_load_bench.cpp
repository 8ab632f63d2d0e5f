// `tavelo --serve` answering a call while other connections hold on to it:
//  - call_latency/quiet: one POST /ipc/get_transcription_status on a fresh connection, nothing else open;
//  - call_latency/loaded: the same while 100 connections that send nothing (re-opened as the server closes
//    them) and 80 event streams are open;
//  - wide_request/keys: one POST whose arguments are an object with that many keys, read in linear time up
//    to the values bound and refused unparsed past it (reading 100,000 keys once took 15-30 s);
//  - large_request_memory: the server's peak and after resident size while that many POSTs of small values
//    are answered at once: just under 64 MiB of `[]` (kind 0) or `0` (kind 1), or as many as the request
//    bounds let through of `[]` (kind 2), `""` (kind 3), `{"a":{}}` (kind 4), a 16-letter string (kind 5)
//    or samples `-0.123456` (kind 6), each read into a tree.
// Needs the built program (TAVELO_BIN, else the build's own).

#include "tests/support/serve_client.h"
#include "util/json_limits.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tavelo::testing {
namespace {

// The connections that crowd the server, kept up by a thread until destroyed.
class Crowd {
public:
    Crowd(const ServeEndpoint& endpoint, int idle, int streams) : endpoint_(endpoint) {
        for (int i = 0; i < streams; ++i) {
            int fd = connect_loopback(endpoint.port);
            if (fd >= 0) send_all(fd, request_head(endpoint, "GET", "/events", 0, /*keep_open=*/true));
            streams_.push_back(fd);
        }
        idle_.resize(static_cast<std::size_t>(idle), -1);
        keeper_ = std::thread([this] {
            while (!stop_) {
                for (int& fd : idle_) {
                    if (fd >= 0 && wait_peer_closed(fd, std::chrono::milliseconds(0))) {
                        ::close(fd);
                        fd = -1;
                    }
                    if (fd < 0) fd = connect_loopback(endpoint_.port);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~Crowd() {
        stop_ = true;
        keeper_.join();
        for (int fd : idle_)
            if (fd >= 0) ::close(fd);
        for (int fd : streams_)
            if (fd >= 0) ::close(fd);
    }

private:
    ServeEndpoint endpoint_;
    std::vector<int> idle_;
    std::vector<int> streams_;
    std::atomic<bool> stop_{false};
    std::thread keeper_;
};

void call_latency(benchmark::State& state) {
    AppFolders folders;
    AppProcess server(folders, "", {}, {"--serve=0"});
    auto endpoint = wait_serve_endpoint(server, std::chrono::seconds(60));
    if (!endpoint) return state.SkipWithError("the page server did not start");
    std::unique_ptr<Crowd> crowd;
    if (state.range(0) == 1) crowd = std::make_unique<Crowd>(*endpoint, 100, 80);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the crowd connect
    for (auto _ : state) {
        auto reply =
            http_call(*endpoint, "POST", "/ipc/get_transcription_status", "{}", std::chrono::seconds(120));
        if (!reply || reply->status != 200) return state.SkipWithError("a call was not answered");
    }
    crowd.reset();
    server.terminate();
}
BENCHMARK(call_latency)->ArgName("loaded")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void wide_request(benchmark::State& state) {
    AppFolders folders;
    AppProcess server(folders, "", {}, {"--serve=0"});
    auto endpoint = wait_serve_endpoint(server, std::chrono::seconds(60));
    if (!endpoint) return state.SkipWithError("the page server did not start");
    std::string body = "{";
    for (std::int64_t i = 0; i < state.range(0); ++i)
        body += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    body += "}";
    for (auto _ : state) {
        auto reply =
            http_call(*endpoint, "POST", "/ipc/get_transcription_status", body, std::chrono::seconds(300));
        if (!reply || reply->status != 200) return state.SkipWithError("the call was not answered");
    }
    server.terminate();
}
BENCHMARK(wide_request)
    ->ArgName("keys")
    ->Arg(1000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(199'999)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A field of /proc/PID/status in MiB.
double status_mib(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;
    return 0;
}

// {"a":[v,v,…]} of just under the request's byte bound, or of `count` values.
std::string small_values_request(const std::string& value, std::size_t count = SIZE_MAX) {
    constexpr std::size_t kBytes = 64u * 1024 * 1024 - 64;
    std::string body = "{\"a\":[" + value;
    body.reserve(kBytes);
    for (std::size_t n = 1; n < count && body.size() + value.size() + 3 < kBytes; ++n) (body += ',') += value;
    return body + "]}";
}

// The largest request of `value`s the bounds let through.
std::string largest_passing_request(const std::string& value) {
    std::size_t passes = 1;
    std::size_t refused = 64u * 1024 * 1024 / (value.size() + 1) + 1;
    while (refused - passes > 1) {
        const std::size_t count = passes + (refused - passes) / 2;
        (tavelo::util::request_refusal(small_values_request(value, count)) ? refused : passes) = count;
    }
    return small_values_request(value, passes);
}

std::string large_request_body(std::int64_t kind) {
    switch (kind) {
        case 0: return small_values_request("[]");
        case 1: return small_values_request("0");
        case 2: return largest_passing_request("[]");
        case 3: return largest_passing_request("\"\"");
        case 4: return largest_passing_request("{\"a\":{}}");
        case 5: return largest_passing_request("\"abcdefghijklmnop\"");
        default: return largest_passing_request("-0.123456");
    }
}

void large_request_memory(benchmark::State& state) {
    const auto concurrent = static_cast<int>(state.range(0));
    const std::string body = large_request_body(state.range(1));
    AppFolders folders;
    AppProcess server(folders, "", {}, {"--serve=0"});
    auto endpoint = wait_serve_endpoint(server, std::chrono::seconds(60));
    if (!endpoint) return state.SkipWithError("the page server did not start");
    const double before_mib = status_mib(server.pid(), "VmRSS:");
    for (auto _ : state) {
        std::vector<std::thread> callers;
        std::atomic<int> answered{0};
        for (int i = 0; i < concurrent; ++i)
            callers.emplace_back([&] {
                auto reply = http_call(*endpoint, "POST", "/ipc/get_transcription_status", body,
                                       std::chrono::seconds(300));
                if (reply && reply->status == 200) ++answered;
            });
        for (auto& caller : callers) caller.join();
        if (answered != concurrent) return state.SkipWithError("a call was not answered");
    }
    state.counters["before_mib"] = before_mib;
    state.counters["body_mib"] = double(body.size()) / (1024.0 * 1024.0);
    state.counters["peak_mib"] = status_mib(server.pid(), "VmHWM:");
    // What the server holds once the answers are out (a later call finds it so).
    auto settled =
        http_call(*endpoint, "POST", "/ipc/get_transcription_status", "{}", std::chrono::seconds(60));
    benchmark::DoNotOptimize(settled);
    state.counters["after_mib"] = status_mib(server.pid(), "VmRSS:");
    server.terminate();
}
BENCHMARK(large_request_memory)
    ->ArgNames({"concurrent", "kind"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({4, 0})
    ->Args({1, 2})
    ->Args({4, 2})
    ->Args({1, 3})
    ->Args({4, 3})
    ->Args({1, 4})
    ->Args({4, 4})
    ->Args({1, 5})
    ->Args({4, 5})
    ->Args({1, 6})
    ->Args({4, 6})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tavelo::testing

BENCHMARK_MAIN();
