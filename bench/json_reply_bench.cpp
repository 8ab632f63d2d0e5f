// Reading an outside service's reply of many keys: the linear bounded reader against Json::parse, which
// places each key by comparing it with every earlier one. And a request of 5 minutes of samples, read whole.
#include "tests/support/wide_json.h"
#include "util/json_limits.h"
#include "util/json_tree.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using tavelo::testing::wide_json;
using tavelo::testing::with_many_keys;
using tavelo::util::Json;

std::string chat_reply_with_keys(std::size_t keys) {
    return with_many_keys(R"({"choices":[{"message":{"content":"kept"}}]})", keys);
}

void BM_ReplyReadLinear(benchmark::State& state) {
    const std::string body = chat_reply_with_keys(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto read = tavelo::util::read_json_bounded(body);
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReplyReadLinear)
    ->Arg(12'500)
    ->Arg(50'000)
    ->Arg(200'000)
    ->Arg(800'000)
    ->Unit(benchmark::kMillisecond);

// The reader the replies had before: each quadrupling of the keys takes about sixteen times as long.
void BM_ReplyReadOrdered(benchmark::State& state) {
    const std::string body = chat_reply_with_keys(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        Json read = Json::parse(body);
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_ReplyReadOrdered)->Arg(12'500)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// A request of 5 minutes of 16 kHz samples: the bound's scan and the read into a tree.
void BM_FiveMinutesOfSamplesRequest(benchmark::State& state) {
    const std::string request = "{\"audioData\":" + wide_json('[', 5 * 60 * 16'000, "-0.123456") + "}";
    for (auto _ : state) {
        auto refusal = tavelo::util::request_refusal(request);
        Json tree = tavelo::util::parse_json_linear(request);
        benchmark::DoNotOptimize(refusal);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request.size()));
}
BENCHMARK(BM_FiveMinutesOfSamplesRequest)->Unit(benchmark::kMillisecond);

// An object of a million keys: refused by the bound's scan, before any tree is built.
void BM_MillionKeyObjectRefused(benchmark::State& state) {
    const std::string request = wide_json('{', 1'000'000);
    for (auto _ : state) benchmark::DoNotOptimize(tavelo::util::request_refusal(request));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request.size()));
}
BENCHMARK(BM_MillionKeyObjectRefused)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
