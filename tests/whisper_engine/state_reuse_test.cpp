// A state lent again by the pool must decode exactly as a new state would: every input below runs once
// through the pool (in this order, so each follows the one before it on a used state) and once on a state
// made just for it, and texts, timestamps, token choices and probabilities must match bit for bit. The same
// holds across thread counts, which batch workers choose from their share of the cores.
#include "test_support.h"
#include "whisper_engine/whisper_handles.h"
#include "whisper_engine/whisper_params.h"
#include "whisper_engine/whisper_run.h"

#include <gtest/gtest.h>
#include <whisper.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

namespace tavelo::whisper_engine {
namespace {

using platform::PerformanceTier;
using testing::TempDir;

constexpr int kRate = 16000;

struct Token {
    int id;
    int tid;
    std::uint32_t p, plog, pt;
    std::int64_t t0, t1;
    bool operator==(const Token&) const = default;
};

struct Segment {
    std::string text;
    std::int64_t t0, t1;
    std::uint32_t no_speech;
    std::vector<Token> tokens;
    bool operator==(const Segment&) const = default;
};

struct Outcome {
    bool ok = false;
    int lang_id = -1;
    std::vector<Segment> segments;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << (o.ok ? "ok" : "failed") << " lang " << o.lang_id << ", " << o.segments.size() << " segments:";
    for (const auto& s : o.segments)
        *os << " [" << s.t0 << "-" << s.t1 << " '" << s.text << "' " << s.tokens.size() << "]";
}

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

Outcome read(whisper_state* state) {
    Outcome out{true, whisper_full_lang_id_from_state(state), {}};
    const int n = whisper_full_n_segments_from_state(state);
    for (int i = 0; i < n; ++i) {
        Segment s{whisper_full_get_segment_text_from_state(state, i),
                  whisper_full_get_segment_t0_from_state(state, i),
                  whisper_full_get_segment_t1_from_state(state, i),
                  bits(whisper_full_get_segment_no_speech_prob_from_state(state, i)),
                  {}};
        const int tokens = whisper_full_n_tokens_from_state(state, i);
        for (int j = 0; j < tokens; ++j) {
            const whisper_token_data t = whisper_full_get_token_data_from_state(state, i, j);
            s.tokens.push_back({t.id, t.tid, bits(t.p), bits(t.plog), bits(t.pt), t.t0, t.t1});
        }
        out.segments.push_back(std::move(s));
    }
    return out;
}

Outcome fresh_run(WhisperContext& context, const whisper_full_params& params,
                  const std::vector<float>& audio) {
    whisper_state* state = whisper_init_state(context.get());
    EXPECT_NE(state, nullptr);
    Outcome out;
    if (whisper_full_with_state(context.get(), state, params, audio.data(), static_cast<int>(audio.size())) ==
        0)
        out = read(state);
    whisper_free_state(state);
    return out;
}

Outcome pooled_run(WhisperContext& context, const whisper_full_params& params,
                   const std::vector<float>& audio) {
    Outcome out;
    auto ran =
        run_on_pooled_state(context, params, audio, [&out](whisper_state* state) { out = read(state); });
    EXPECT_EQ(ran.ok(), out.ok);
    return out;
}

std::vector<float> chirp(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * (200 + 300 * t) * t));
    }
    return samples;
}

// Spoken English from espeak-ng at 16 kHz.
std::vector<float> speech(const std::filesystem::path& dir) {
    const auto wav = dir / "speech.wav";
    const auto raw = dir / "speech.f32";
    const std::string make = "espeak-ng -w '" + wav.string() +
                             "' 'The meeting moved to Thursday, and the budget review follows it.' && sox '" +
                             wav.string() + "' -r 16000 -c 1 -e floating-point -b 32 -t raw '" +
                             raw.string() + "'";
    if (std::system(make.c_str()) != 0) return {};
    std::ifstream in(raw, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

std::vector<float> concat(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Stops whisper.cpp at its third computation: after the encoder, inside the decoding.
bool abort_mid_run(void* data) { return ++*static_cast<int*>(data) > 2; }

std::unique_ptr<WhisperContext> load(const char* path) {
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    whisper_context* raw = whisper_init_from_file_with_params_no_state(path, params);
    if (!raw) return nullptr;
    return std::make_unique<WhisperContext>(raw);
}

TEST(StateReuse, EveryInputDecodesAsOnANewState) {
    install_whisper_log_bridge();
    TempDir dir;
    const auto spoken = speech(dir.path());
    ASSERT_FALSE(spoken.empty()) << "espeak-ng and sox make the speech input";

    const auto silence = std::vector<float>(2 * kRate, 0.0f);
    const auto long_input = concat(concat(chirp(20.0), spoken), chirp(14.0));  // three windows

    struct Row {
        const char* name;
        const std::vector<float>* audio;
        PerformanceTier tier;
        float temperature;
        const char* language;  // nullptr: detected
        bool abort = false;
    };
    const auto tiny = chirp(0.05);  // under whisper.cpp's 100 ms floor: no segments, still a success
    const auto short_input = chirp(0.4);
    const std::vector<Row> rows = {
        {"speech", &spoken, PerformanceTier::High, kPlainTemperature, "en"},
        {"speech again", &spoken, PerformanceTier::High, kPlainTemperature, "en"},
        {"silence", &silence, PerformanceTier::High, kPlainTemperature, "en"},
        {"short", &short_input, PerformanceTier::Medium, 0.3f, nullptr},
        {"too short to run", &tiny, PerformanceTier::High, kPlainTemperature, "en"},
        {"long", &long_input, PerformanceTier::Ultra, 0.1f, "en"},
        {"after a long one", &spoken, PerformanceTier::Low, 0.4f, nullptr},
        {"aborted mid-run", &long_input, PerformanceTier::High, kPlainTemperature, "en", true},
        {"after a failed call", &spoken, PerformanceTier::High, kPlainTemperature, "en"},
        {"detected language, wider beam", &spoken, PerformanceTier::Ultra, 0.1f, nullptr},
    };

    for (const char* model : {TAVELO_SMALL_MODEL, TAVELO_TINY_SHAPE_MODEL}) {
        auto context = load(model);
        ASSERT_TRUE(context) << model;
        ASSERT_TRUE(context->states().prepare(1));
        const bool small = std::string(model) == TAVELO_SMALL_MODEL;
        for (const auto& row : rows) {
            // The tiny-shape model takes seconds per window: the three-window input runs on the small one.
            if (!small && row.audio == &long_input) continue;
            SCOPED_TRACE(std::string(model) + ": " + row.name);
            std::optional<std::string> language;
            if (row.language) language = row.language;
            const auto choice = map_language(language);  // the parameter block points into it
            ASSERT_TRUE(choice);
            whisper_full_params params = build_full_params(row.tier, row.temperature, *choice);
            params.n_threads = 2;
            int computations = 0;
            if (row.abort) {
                params.abort_callback = abort_mid_run;
                params.abort_callback_user_data = &computations;
            }
            const Outcome pooled = pooled_run(*context, params, *row.audio);
            computations = 0;
            const Outcome fresh = fresh_run(*context, params, *row.audio);
            EXPECT_EQ(pooled, fresh);
            EXPECT_EQ(pooled.ok, !row.abort);
        }
        // Only finished, successful runs leave a state behind, and never more than the pool keeps.
        EXPECT_GE(context->states().idle_count(), 1u);
        EXPECT_LE(context->states().idle_count(), 2u);
    }
}

// Batch workers run on one to four threads each: every chunk must decode the same on any of them.
TEST(ThreadCount, EveryInputDecodesAlikeOnOneTwoOrFourThreads) {
    TempDir dir;
    const auto spoken = speech(dir.path());
    ASSERT_FALSE(spoken.empty()) << "espeak-ng and sox make the speech input";
    const auto silence = std::vector<float>(2 * kRate, 0.0f);
    const auto short_input = chirp(0.4);
    auto context = load(TAVELO_SMALL_MODEL);
    ASSERT_TRUE(context);
    for (const auto* audio : {&spoken, &silence, &short_input}) {
        const auto choice = map_language(std::nullopt);
        ASSERT_TRUE(choice);
        whisper_full_params params = build_full_params(PerformanceTier::High, kPlainTemperature, *choice);
        params.n_threads = 4;
        const Outcome four = fresh_run(*context, params, *audio);
        ASSERT_TRUE(four.ok);
        for (int threads : {1, 2}) {
            params.n_threads = threads;
            EXPECT_EQ(fresh_run(*context, params, *audio), four) << threads << " threads, " << audio->size();
        }
    }
}

TEST(StateReuse, ConcurrentLeasesNeverShareAState) {
    auto context = load(TAVELO_SMALL_MODEL);
    ASSERT_TRUE(context);
    StatePool& pool = context->states();
    ASSERT_TRUE(pool.prepare(1));

    // Four leases held at once are four different states; the pool keeps two of them afterwards.
    std::set<whisper_state*> seen;
    {
        std::vector<StatePool::Lease> leases;
        for (int i = 0; i < 4; ++i) {
            leases.push_back(pool.checkout());
            ASSERT_TRUE(leases.back());
            EXPECT_TRUE(seen.insert(leases.back().get()).second);
        }
        EXPECT_EQ(pool.idle_count(), 0u);
    }
    EXPECT_EQ(pool.idle_count(), 2u);

    // A discarded lease does not come back.
    {
        auto lease = pool.checkout();
        lease.discard();
    }
    EXPECT_EQ(pool.idle_count(), 1u);

    // Threads checking out and returning at once: no state is held by two of them at the same time.
    std::mutex mutex;
    std::set<whisper_state*> held;
    bool shared = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                auto lease = pool.checkout();
                if (!lease) continue;
                {
                    std::lock_guard lock(mutex);
                    shared |= !held.insert(lease.get()).second;
                }
                std::this_thread::yield();
                std::lock_guard lock(mutex);
                held.erase(lease.get());
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(shared);
    EXPECT_LE(pool.idle_count(), 2u);
}

}  // namespace
}  // namespace tavelo::whisper_engine
