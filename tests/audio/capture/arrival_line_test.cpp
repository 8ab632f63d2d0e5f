// Where a stream read far behind places its blocks, from when they came: a table of streams after a stall
// on a busy machine, each block of 10 ms, the stream's usual latency 20 ms.

#include "audio/recording/arrival_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace tavelo::audio::arrival_line_test {
namespace {
using namespace std::chrono_literals;
using Clock = ArrivalLine::Clock;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = 480;  // 10 ms
constexpr double kLatencyMs = 20;

struct Block {
    double came_ms;
    double expected_ms;  // where its first frame is placed
};

Clock::time_point at(double ms) {
    return Clock::time_point{} +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

// Blocks captured from `from_ms` on, each coming the usual latency after its capture plus `late(i)`.
template <class Late>
void live(std::vector<Block>& blocks, int count, double from_ms, Late late) {
    for (int i = 0; i < count; ++i) {
        const double captured = from_ms + 10.0 * i;
        blocks.push_back({captured + kLatencyMs + late(i), captured});
    }
}

// What the server kept: `count` blocks coming at once from `at_ms`, placed as they came.
void kept(std::vector<Block>& blocks, int count, double at_ms) {
    for (int i = 0; i < count; ++i) {
        const double came = at_ms + 0.05 * i;
        blocks.push_back({came, came - kLatencyMs});
    }
}

// A busy machine's scheduling: most blocks late by up to 35 ms, one in nine on time.
double busy(int i) { return i % 9 == 0 ? 0.0 : 5.0 + (i * 7) % 31; }

TEST(ArrivalLine, PlacesLateBlocksOnTheLineOfTheEarliest) {
    struct Case {
        const char* what;
        std::vector<Block> blocks;
    };
    std::vector<Case> cases;
    {
        std::vector<Block> b;
        kept(b, 200, 4010);
        live(b, 1, 4010, [](int) { return 0.0; });
        live(b, 100, 4020, busy);
        cases.push_back({"after what the server kept, late blocks keep the live audio's line", b});
    }
    {
        std::vector<Block> b;
        live(b, 300, 14000, busy);
        cases.push_back({"a stream placed by arrival for good stays on its line", b});
    }
    {
        // A block 70 ms late may be a loss: placed as it came, for the capture clock to hold.
        std::vector<Block> b;
        live(b, 50, 1000, busy);
        b.push_back({1500 + kLatencyMs + 70, 1570});
        live(b, 50, 1510, busy);
        cases.push_back({"a block far behind the line is placed as it came", b});
    }
    {
        // 300 ms lost while behind: the next 250 ms come well after the line, then it moves there.
        std::vector<Block> b;
        live(b, 50, 1000, busy);
        live(b, 25, 1800, [](int) { return 0.0; });
        live(b, 50, 2050, busy);
        cases.push_back({"a loss moves the line", b});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ArrivalLine line(kRate);
        // The block placed farthest from its place.
        double worst = 0;
        std::size_t worst_block = 0;
        for (std::size_t i = 0; i < c.blocks.size(); ++i) {
            const auto placed = line.place(kFrames, at(c.blocks[i].came_ms), at(kLatencyMs) - at(0));
            const double off =
                std::chrono::duration<double, std::milli>(placed - at(0)).count() - c.blocks[i].expected_ms;
            if (std::abs(off) > std::abs(worst)) {
                worst = off;
                worst_block = i;
            }
        }
        EXPECT_NEAR(worst, 0.0, 0.5) << "block " << worst_block;
    }
}

}  // namespace
}  // namespace tavelo::audio::arrival_line_test
