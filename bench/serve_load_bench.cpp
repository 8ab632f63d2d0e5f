// `tavelo --serve` answering a call while other connections hold on to it:
//  - call_latency/quiet: one POST /ipc/get_transcription_status on a fresh connection, nothing else open;
//  - call_latency/loaded: the same while 100 connections that send nothing (re-opened as the server closes
//    them) and 80 event streams are open;
//  - wide_request/keys: one POST whose arguments are an object with that many keys, read in linear time up
//    to the values bound and refused unparsed past it (reading 100,000 keys once took 15-30 s).
// Needs the built program (TAVELO_BIN, else the build's own).

#include "tests/support/serve_client.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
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

}  // namespace
}  // namespace tavelo::testing

BENCHMARK_MAIN();
