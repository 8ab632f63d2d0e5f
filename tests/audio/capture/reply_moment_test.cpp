// A timing reply is dated by the server's own stamp, however late the program handles it: the stamp's age on
// the wall clock carries it onto the steady clock, and a wall clock set meanwhile is refused. Through the
// reply timing, a reply handled late leaves the stream's line where it was.

#include "audio/platform/reply_moment.h"
#include "audio/platform/reply_timing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>

namespace tavelo::audio {
namespace {
namespace reply_moment_table {
using Steady = std::chrono::steady_clock;
using Wall = std::chrono::system_clock;
using std::chrono::milliseconds;

constexpr std::uint32_t kRate = 48000;

// The two clocks of one machine, as far apart as they happen to be.
const Steady::time_point kSteady0 = Steady::time_point{} + std::chrono::hours(5);
const Wall::time_point kWall0 = Wall::time_point{} + std::chrono::hours(24 * 20000);

Steady::time_point steady(double ms) {
    return kSteady0 +
           std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double, std::milli>(ms));
}
Wall::time_point wall(double ms) {
    return kWall0 + std::chrono::duration_cast<Wall::duration>(std::chrono::duration<double, std::milli>(ms));
}
double ms_of(Steady::time_point t) { return std::chrono::duration<double, std::milli>(t - kSteady0).count(); }

TEST(ReplyMoment, AReplyIsDatedByTheServersStampHoweverLateItIsHandled) {
    // All in ms on one time line: when the request went out, the server's stamp, when the program handled
    // the reply, and how far the wall clock was set in between; NAN: refused.
    struct Row {
        const char* what;
        double asked, stamped, handled, wall_set_by, expected;
    };
    const Row rows[] = {
        {"handled at once", 0, 0.2, 0.4, 0, 0.2},
        {"handled 80 ms after its stamp", 0, 0.2, 80.2, 0, 0.2},
        {"handled 300 ms after its stamp, on a busy machine", 0, 0.2, 300.2, 0, 0.2},
        {"handled 2 s after its stamp, the program stopped meanwhile", 0, 0.2, 2000.2, 0, 0.2},
        {"a request that went out late, its reply handled at once", 0, 300, 300.1, 0, 300},
        {"a stamp right at the ask", 0, 0, 50, 0, 0},
        {"a wall clock set back meanwhile", 0, 0.2, 10, -500, NAN},
        {"a wall clock set forward meanwhile", 0, 0.2, 10, 500, NAN},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto moment = reply_moment(wall(row.stamped), wall(row.handled + row.wall_set_by),
                                         steady(row.handled), steady(row.asked));
        if (std::isnan(row.expected)) {
            EXPECT_FALSE(moment);
            continue;
        }
        ASSERT_TRUE(moment);
        EXPECT_NEAR(ms_of(*moment), row.expected, 0.001);
    }
}

// A stream's replies every 250 ms, each asked 1 ms before the server stamps it, and one of them handled
// `late` ms after its stamp: the frame at its write index is captured where the line has it all along.
TEST(ReplyMoment, AReplyHandledLateLeavesTheStreamsLine) {
    for (const double late : {0.0, 50.0, 150.0, 300.0, 1000.0}) {
        SCOPED_TRACE(late);
        ReplyTiming timing(kRate, kRate * 11);
        const auto frames = [](double ms) { return std::llround(ms * kRate / 1000); };
        for (int i = 0; i < 12; ++i) {
            const double stamped = 100 + 250 * i;
            const double handled = stamped + (i == 8 ? late : 0.1);
            const auto moment =
                reply_moment(wall(stamped), wall(handled), steady(handled), steady(stamped - 1));
            ASSERT_TRUE(moment);
            ReplyTiming::Reply reply;
            reply.write_index = frames(stamped);
            reply.read_index = frames(stamped - 10);
            reply.at = *moment;
            reply.received = steady(handled);
            EXPECT_EQ(timing.add(reply, frames(stamped - 10), 0), ReplyTiming::Verdict::Taken)
                << "reply " << i;
        }
        for (const double frame_ms : {1000.0, 2100.0, 2200.0, 2900.0}) {
            const auto captured = timing.captured_at(frames(frame_ms));
            ASSERT_TRUE(captured);
            EXPECT_NEAR(ms_of(*captured), frame_ms, 0.1) << "the frame at " << frame_ms << " ms";
            EXPECT_FALSE(timing.awaits_reply(frames(frame_ms)));
        }
    }
}

}  // namespace reply_moment_table
}  // namespace
}  // namespace tavelo::audio
