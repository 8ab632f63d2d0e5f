// Where a stream's blocks land on the timeline, from the moments they were captured and came: a table of
// streams as a sound server delivers them, each block of 10 ms.

#include "audio/recording/capture_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

namespace tavelo::audio {
namespace {
using namespace std::chrono_literals;
using Clock = CaptureClock::Clock;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlock = 480;  // 10 ms

// One block: when it came, in ms after the start; its last frame was captured right before, unless
// `captured_ms` says when its first frame was.
struct Arrival {
    double came_ms;
    double captured_ms = NAN;
};

// Each block's place on the timeline, in ms after the first block's capture.
std::vector<double> places(const std::vector<Arrival>& arrivals) {
    CaptureClock clock(kRate, 1);
    const Clock::time_point t0{};
    const std::vector<float> block(kBlock, 0.1f);
    std::vector<double> out;
    auto note = [&](const std::vector<CaptureClock::PlacedBlock>& placed) {
        for (const auto& p : placed)
            out.push_back(std::chrono::duration<double, std::milli>(p.placed_at - t0).count());
    };
    for (const auto& a : arrivals) {
        const auto came = t0 + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double, std::milli>(a.came_ms));
        const auto captured = std::isnan(a.captured_ms)
                                  ? came - 10ms
                                  : t0 + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double, std::milli>(a.captured_ms));
        note(clock.add(block, captured, came));
    }
    note(clock.drain());
    return out;
}

// Blocks `count` in a row, the first coming at `from_ms`, each `every_ms` after the one before.
void blocks(std::vector<Arrival>& arrivals, int count, double from_ms, double every_ms = 10) {
    for (int i = 0; i < count; ++i) arrivals.push_back({from_ms + i * every_ms});
}

TEST(CaptureClock, PlacesEachBlockWhereItWasCaptured) {
    struct Case {
        const char* what;
        std::vector<Arrival> arrivals;
        // Expected places: block i at `expected(i)` ms, anywhere when that is NaN.
        std::function<double(std::size_t)> expected;
    };
    std::vector<Case> cases;
    {
        std::vector<Arrival> a;
        blocks(a, 100, 10);
        cases.push_back({"a steady stream follows itself", a, [](std::size_t i) { return 10.0 * i; }});
    }
    {
        // Blocks late by up to 8 ms and one by 60 ms: scheduling, not a gap.
        std::vector<Arrival> a;
        for (int i = 0; i < 100; ++i) a.push_back({10.0 + 10 * i + (i % 3) * 4 + (i == 50 ? 60 : 0)});
        cases.push_back({"a late block is no gap", a, [](std::size_t i) { return 10.0 * i; }});
    }
    {
        // A busy machine: the reader stays 80 ms behind for 200 ms, then catches up at once.
        std::vector<Arrival> a;
        blocks(a, 50, 10);
        blocks(a, 20, 590);
        blocks(a, 8, 780, 0.05);
        blocks(a, 50, 790);
        cases.push_back({"a reader that stays behind for a while loses nothing", a,
                         [](std::size_t i) { return 10.0 * i; }});
    }
    {
        // 500 ms without a block (a source suspended, a device gone), then on time again.
        std::vector<Arrival> a;
        blocks(a, 50, 10);
        blocks(a, 50, 1010);
        cases.push_back({"a gap is kept as its length", a,
                         [](std::size_t i) { return i < 50 ? 10.0 * i : 10.0 * i + 500; }});
    }
    {
        // The program stood still 3 s: the server kept 2 s, which come at once as the program reads again
        // at 4010 ms, and it takes audio again from then on (the loss: 3000 to 4010 ms of the stream's time).
        std::vector<Arrival> a;
        blocks(a, 100, 10);
        blocks(a, 200, 4010, 0.05);
        blocks(a, 50, 4020);
        cases.push_back({"what the server kept stays joined and the loss falls behind it", a,
                         [](std::size_t i) { return i < 300 ? 10.0 * i : 10.0 * i + 1010; }});
    }
    {
        // The same, but reading what was kept takes 30 ms, so the first 30 ms after the gap come with it.
        std::vector<Arrival> a;
        blocks(a, 100, 10);
        blocks(a, 203, 4010, 30.0 / 203);
        blocks(a, 50, 4050);
        cases.push_back({"audio taken while what was kept is read is after the gap", a,
                         [](std::size_t i) { return i < 300 ? 10.0 * i : 10.0 * i + 1010; }});
    }
    {
        // As "what the server kept", in 50 ms blocks placed by when they came, each handed on in five
        // pieces timed one after the other from its block's moment (a reader's batches).
        std::vector<Arrival> a;
        blocks(a, 100, 10);
        for (int b = 0; b < 40; ++b) {
            const double came = 4010 + b * 0.25;
            for (int j = 0; j < 5; ++j) a.push_back({came + j * 0.05, came - 50 + 10 * j});
        }
        blocks(a, 50, 4020);
        cases.push_back({"kept audio in pieces of its blocks stays joined", a,
                         [](std::size_t i) { return i < 300 ? 10.0 * i : 10.0 * i + 1010; }});
    }
    {
        // Placed by the server's timing after the program stood still 3 s: the live audio after the loss
        // comes 200 ms late behind what was kept, and the server's next reply puts its line 9 ms earlier than
        // the first did. Each block sits where it was captured.
        std::vector<Arrival> a;
        blocks(a, 100, 10);
        for (int i = 0; i < 20; ++i) a.push_back({4200 + i * 0.05, 4000.0 + 10 * i + (i < 2 ? 9 : 0)});
        for (int i = 20; i < 70; ++i) a.push_back({4010.0 + 10 * i, 4000.0 + 10 * i});
        cases.push_back({"a timing that moved once after a gap is no burst", a,
                         [](std::size_t i) { return i < 100 ? 10.0 * i : 10.0 * i + 3000; }});
    }
    {
        // The device's clock has run 50 ms ahead: the line follows.
        std::vector<Arrival> a;
        blocks(a, 100, 10);
        blocks(a, 100, 960);
        cases.push_back({"a stream ahead of its capture moves back", a,
                         [](std::size_t i) { return i < 100 ? 10.0 * i : 10.0 * i - 50; }});
    }
    {
        // A stream opened while its sink rendered far ahead: for 700 ms the server's timing says each block
        // was captured 20 ms after the one before, then it comes to rest. Where the line went on the way
        // does not matter; from then on each block sits where it was captured.
        std::vector<Arrival> a;
        for (int i = 0; i < 70; ++i) a.push_back({10.0 + 10 * i, 10.0 + 20 * i - 697});
        for (int i = 70; i < 220; ++i) a.push_back({10.0 + 10 * i, 10.0 + 10 * i + 700 - 697});
        cases.push_back({"a stream whose timing ran ahead ends where it was captured", a,
                         [](std::size_t i) { return i < 170 ? NAN : 10.0 * i + 13; }});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = places(c.arrivals);
        ASSERT_EQ(got.size(), c.arrivals.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            if (!std::isnan(c.expected(i))) {
                ASSERT_NEAR(got[i], c.expected(i), 1.0) << "block " << i;
            }
    }
}

}  // namespace
}  // namespace tavelo::audio
