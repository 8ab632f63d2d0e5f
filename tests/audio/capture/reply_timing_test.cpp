// When a record stream's frames were captured, from the server's timing replies: a table of streams as
// PulseAudio and PipeWire's PulseAudio server answer for them, steady and after the program stood still.

#include "audio/platform/reply_timing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace tavelo::audio {
namespace {
namespace reply_timing_table {
using Clock = ReplyTiming::Clock;
using Verdict = ReplyTiming::Verdict;

constexpr std::uint32_t kRate = 48000;
constexpr double kKeptMs = 10923;  // a 4 MiB queue of stereo float at 48 kHz

std::int64_t frames(double ms) { return std::llround(ms * kRate / 1000); }
Clock::time_point at(double ms) {
    return Clock::time_point{} +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

// One reply: its moment, the server's write and read index and what the program had read, all as ms of
// audio; the server's read index is the program's unless it skipped what it overwrote.
struct Sent {
    double at_ms, written_ms, read_ms;
    Verdict verdict;
    double server_read_ms = NAN;
    bool known = true;
    double source_ms = 0;
    // Before it, the program read again after standing still (NAN: it did not) and the server could have kept
    // the audio up to here.
    double read_again_ms = NAN, kept_until_ms = NAN;
};

// Frame (as ms of audio read) and the moment it was captured (NAN: not known yet).
struct Placed {
    double frame_ms, captured_ms;
    bool awaits_reply = false;
};

struct Row {
    const char* what;
    std::vector<Sent> replies;
    std::vector<Placed> expected;
};

TEST(ReplyTiming, EachFrameSitsWhereTheServersRepliesSayItWasCaptured) {
    const Row rows[] = {
        {"no reply yet", {}, {{0, NAN}}},
        // Each frame f ms into the stream captured at f; replies every 1.5 s, a few ms of audio in flight.
        {"a steady stream",
         {{100, 95, 90, Verdict::Taken, NAN, true, 5},
          {1600, 1595, 1590, Verdict::Taken, NAN, true, 3},
          {3100, 3098, 3092, Verdict::Taken, NAN, true, 2}},
         {{0, 0}, {1000, 1000}, {3092, 3092}, {5000, 5000}}},
        // Each reply is made a little after the frame at its write index came in: the earliest holds.
        {"replies made late in the server's cycle",
         {{100, 100, 90, Verdict::Taken},
          {1600, 1592, 1590, Verdict::Taken},
          {3100, 3097, 3092, Verdict::Taken}},
         {{3092, 3092}, {5000, 5000}}},
        {"a device clock a little slow, followed once the earlier replies are old",
         {{100, 100, 90, Verdict::Taken}, {12100, 12090, 12000, Verdict::Taken}},
         {{12000, 12010}}},
        {"a reply before the server wrote anything, then the first frames 50 ms later",
         {{10, 0, 0, Verdict::Early}, {60, 10, 0, Verdict::Taken}},
         {{0, 50}, {100, 150}}},
        // Stopped at 3 s for 30 s: the server kept the first 10.9 s and dropped the rest; live audio follows
        // on from its write index at 33 s, while the program reads what was kept.
        {"what the server kept after a stall, then live audio",
         {{2900, 2900, 2890, Verdict::Taken},
          {33000, 3000 + kKeptMs, 3000, Verdict::NewLine, NAN, true, 0, 33000, 3000 + kKeptMs},
          {33500, 3000 + kKeptMs + 500, 8000, Verdict::Taken}},
         {{8000, 8000},
          {3000 + kKeptMs - 1, 3000 + kKeptMs - 1},
          {3000 + kKeptMs, 33000, true},
          {3000 + kKeptMs + 400, 33400, true},
          {3000 + kKeptMs + 1490, 34490, true}}},
        // Stopped at 3 s for 30 s: the server had room again once the program read at 33 s, and hands over
        // what it took in since after what it kept, before the write index of its first reply after, made at
        // 33.1 s; the program's own audio past the most the server can have kept awaits that reply.
        {"a reply made before the program read again after a stall",
         {{2900, 2900, 2890, Verdict::Taken},
          {2950, 2950, 2900, Verdict::Taken, NAN, true, 0, 33000, 3000 + kKeptMs - 200}},
         {{3000 + kKeptMs - 201, 3000 + kKeptMs - 201}, {3000 + kKeptMs - 200, 3000 + kKeptMs - 200, true}}},
        {"the first reply after a stall places the live audio before its write index",
         {{2900, 2900, 2890, Verdict::Taken},
          {33100, 3000 + kKeptMs + 100, 3050, Verdict::NewLine, NAN, true, 0, 33000, 3000 + kKeptMs - 200}},
         {{3000 + kKeptMs - 1, 3000 + kKeptMs - 1},
          {3000 + kKeptMs, 33000, true},
          {3000 + kKeptMs + 50, 33050, true},
          {3000 + kKeptMs + 200, 33200, true}}},
        // On a busy machine the server catches up after the stall, and its first reply is 60 ms late: the
        // live audio waits for the line to rest, and the earlier replies after it hold.
        {"the live audio after a stall waits for its line to rest",
         {{2900, 2900, 2890, Verdict::Taken},
          {33160, 3000 + kKeptMs + 100, 3050, Verdict::NewLine, NAN, true, 0, 33000, 3000 + kKeptMs - 200},
          {33200, 3000 + kKeptMs + 200, 3100, Verdict::Taken},
          {33300, 3000 + kKeptMs + 300, 3200, Verdict::Taken}},
         {{3000 + kKeptMs - 1, 3000 + kKeptMs - 1},
          {3000 + kKeptMs + 40, 33040, true},
          {3000 + kKeptMs + 400, 33400, true}}},
        {"the live audio after a stall is placed once its line rests",
         {{2900, 2900, 2890, Verdict::Taken},
          {33160, 3000 + kKeptMs + 100, 3050, Verdict::NewLine, NAN, true, 0, 33000, 3000 + kKeptMs - 200},
          {33200, 3000 + kKeptMs + 200, 3100, Verdict::Taken},
          {33300, 3000 + kKeptMs + 300, 3200, Verdict::Taken},
          {33400, 3000 + kKeptMs + 400, 3300, Verdict::Taken}},
         {{3000 + kKeptMs - 1, 3000 + kKeptMs - 1},
          {3000 + kKeptMs + 40, 33040},
          {3000 + kKeptMs + 400, 33400}}},
        // The server's first reply after the stall is 18 ms early, and those after it agree with each other.
        {"after a stall a first reply that is early gives way to the later ones",
         {{2900, 2900, 2890, Verdict::Taken},
          {33100, 3000 + kKeptMs + 118, 3050, Verdict::NewLine, NAN, true, 0, 33000, 3000 + kKeptMs - 200},
          {33200, 3000 + kKeptMs + 200, 3100, Verdict::Taken},
          {33300, 3000 + kKeptMs + 300, 3200, Verdict::Taken},
          {33400, 3000 + kKeptMs + 400, 3300, Verdict::Taken},
          {33500, 3000 + kKeptMs + 500, 3400, Verdict::Taken}},
         {{3000 + kKeptMs - 1, 3000 + kKeptMs - 1}, {3000 + kKeptMs + 400, 33400}}},
        // The server lost 2 s while the program went on reading (PulseAudio's indices tell no loss): its
        // replies say so, and the line moves once four of them have agreed for 150 ms. It holds from the
        // first one's write index.
        {"a loss with no stall of the program, its replies agreeing",
         {{100, 100, 90, Verdict::Taken},
          {200, 200, 190, Verdict::Taken},
          {300, 300, 290, Verdict::Taken},
          {2900, 2900, 2890, Verdict::Taken},
          {5100, 3100, 3050, Verdict::Departs},
          {5150, 3150, 3100, Verdict::Departs},
          {5200, 3200, 3150, Verdict::Departs},
          {5260, 3260, 3210, Verdict::NewLine}},
         {{3099, 3099}, {3100, 5100}, {3300, 5300}}},
        {"a loss with no stall of the program, before its replies agree",
         {{100, 100, 90, Verdict::Taken},
          {200, 200, 190, Verdict::Taken},
          {300, 300, 290, Verdict::Taken},
          {2900, 2900, 2890, Verdict::Taken},
          {5100, 3100, 3050, Verdict::Departs},
          {5150, 3150, 3100, Verdict::Departs}},
         {{3099, 3099}, {3100, 3100, true}}},
        // The server's account of its latency swings while the program reads on: no audio was lost.
        {"a reply later by less than the capture clock's tolerance is no loss",
         {{100, 100, 90, Verdict::Taken},
          {200, 200, 190, Verdict::Taken},
          {300, 300, 290, Verdict::Taken},
          {2900, 2900, 2890, Verdict::Taken},
          {4000, 3970, 3960, Verdict::Taken}},
         {{3960, 3960}, {5000, 5000}}},
        // A server that fell behind on a busy machine answers 250 ms late once, and is back with the next.
        {"a single reply far off the line leaves it",
         {{100, 100, 90, Verdict::Taken},
          {200, 200, 190, Verdict::Taken},
          {300, 300, 290, Verdict::Taken},
          {2900, 2900, 2890, Verdict::Taken},
          {3150, 2900, 2895, Verdict::Departs},
          {3250, 3250, 3240, Verdict::Taken}},
         {{2900, 2900}, {3150, 3150}, {5000, 5000}}},
        {"a single reply far off the line holds the audio after it back",
         {{100, 100, 90, Verdict::Taken},
          {200, 200, 190, Verdict::Taken},
          {300, 300, 290, Verdict::Taken},
          {2900, 2900, 2890, Verdict::Taken},
          {3150, 2900, 2895, Verdict::Departs}},
         {{2899, 2899}, {2900, 2900, true}}},
        // A server whose count stood still for 200 ms puts each reply later than the one before: they never
        // agree on a line, and the line stays where the frames' count puts it.
        {"replies later and later never move the line",
         {{100, 100, 90, Verdict::Taken},
          {200, 200, 190, Verdict::Taken},
          {300, 300, 290, Verdict::Taken},
          {2900, 2900, 2890, Verdict::Taken},
          {3050, 3000, 2990, Verdict::Departs},
          {3100, 3000, 2995, Verdict::Departs},
          {3150, 3000, 2995, Verdict::Departs},
          {3200, 3000, 2995, Verdict::Departs},
          {3250, 3000, 2995, Verdict::Departs},
          {3300, 3300, 3290, Verdict::Taken}},
         {{3000, 3000}, {3300, 3300}, {5000, 5000}}},
        {"a single reply far early leaves the line",
         {{100, 100, 90, Verdict::Taken},
          {200, 200, 190, Verdict::Taken},
          {300, 300, 290, Verdict::Taken},
          {2900, 2900, 2890, Verdict::Taken},
          {3000, 3060, 3050, Verdict::Departs},
          {3100, 3100, 3090, Verdict::Taken}},
         {{3100, 3100}, {5000, 5000}}},
        {"a single reply far early holds the audio after it back",
         {{100, 100, 90, Verdict::Taken},
          {200, 200, 190, Verdict::Taken},
          {300, 300, 290, Verdict::Taken},
          {2900, 2900, 2890, Verdict::Taken},
          {3000, 3060, 3050, Verdict::Departs}},
         {{3059, 3059}, {3060, 3060, true}}},
        // Right after the stream joined, the server still counted a longer latency: the later reply holds.
        {"before the first line rests a later reply replaces it",
         {{100, 100, 90, Verdict::Taken}, {150, 110, 100, Verdict::Taken}},
         {{100, 140}}},
        // A monitor's output plays what the server took from it 10 ms later.
        {"a monitor's audio counts from when its output plays it",
         {{100, 95, 90, Verdict::Taken, NAN, true, -10}},
         {{90, 105}}},
        // A server whose read index is past its write index puts the program's audio after the reply came.
        {"a reply that puts audio after it came, refused", {{100, 50, 90, Verdict::Future, 90}}, {{90, NAN}}},
        {"a stall shorter than the server keeps",
         {{2900, 2900, 2890, Verdict::Taken}, {8001, 8000, 3000, Verdict::Taken, NAN, true, 1}},
         {{4000, 4000}, {7990, 7990}}},
        // The server counted the 30 s it overwrote and hands on 0.1 s in flight, then live audio: its first
        // reply is refused, the audio from its read index waits for the next.
        {"a count of what the server overwrote, refused",
         {{2900, 2900, 2890, Verdict::Taken}, {33000, 33000, 3100, Verdict::Overrun}},
         {{3050, 3050}, {3100, NAN}, {3400, NAN}}},
        {"the reply after the refused one places the live audio",
         {{2900, 2900, 2890, Verdict::Taken},
          {33000, 33000, 3100, Verdict::Overrun},
          {33000, 33000, 3100, Verdict::Overrun},
          {33015, 33010, 3110, Verdict::NewLine, 33005}},
         {{3050, 3050}, {3100, 33000, true}, {3400, 33300, true}}},
        {"a reply with stale indices, ignored",
         {{100, 95, 90, Verdict::Taken, NAN, true, 5}, {1600, 90000, 0, Verdict::Stale, NAN, false}},
         {{1000, 1000}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ReplyTiming timing(kRate, frames(kKeptMs + 250));
        for (const auto& sent : row.replies) {
            ReplyTiming::Reply reply;
            reply.write_index = frames(sent.written_ms);
            reply.read_index = frames(std::isnan(sent.server_read_ms) ? sent.read_ms : sent.server_read_ms);
            reply.indices_known = sent.known;
            reply.at = at(sent.at_ms);
            reply.source_latency = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double, std::milli>(sent.source_ms));
            if (!std::isnan(sent.read_again_ms))
                timing.resumes(at(sent.read_again_ms), frames(sent.kept_until_ms));
            EXPECT_EQ(timing.add(reply, frames(sent.read_ms), 0), sent.verdict)
                << "the reply at " << sent.at_ms;
        }
        for (const auto& placed : row.expected) {
            const auto captured = timing.captured_at(frames(placed.frame_ms));
            EXPECT_EQ(timing.awaits_reply(frames(placed.frame_ms)), placed.awaits_reply)
                << "frame at " << placed.frame_ms << " ms";
            if (std::isnan(placed.captured_ms)) {
                EXPECT_FALSE(captured) << "frame at " << placed.frame_ms << " ms";
                continue;
            }
            ASSERT_TRUE(captured) << "frame at " << placed.frame_ms << " ms";
            const double captured_ms = std::chrono::duration<double, std::milli>(*captured - at(0)).count();
            EXPECT_NEAR(captured_ms, placed.captured_ms, 0.1) << "frame at " << placed.frame_ms << " ms";
        }
    }
}

}  // namespace reply_timing_table
}  // namespace
}  // namespace tavelo::audio
