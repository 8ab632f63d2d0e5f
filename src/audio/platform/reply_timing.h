#pragma once

// When each frame of a record stream was captured, by the server's own account. Each timing reply says how
// many frames the server had written for the stream at its moment and how many the program had read; the
// frame at the write index was then the source's latency old, and the frames around it follow at the
// stream's rate. A monitor's frame counts from when the server took it from its output, not from when a
// device would play it: PipeWire's server says no more, so a lane means the same on either server. Nothing is
// smoothed, so a stream read far behind is placed where the server captured it, not where the program read
// it.
//
// A reply is current when the server makes it, a little after the frame at its write index was taken in:
// each reply puts the line at most that little late, so of the replies on one line, the earliest of the
// last few seconds' holds. Its moment is the server's own stamp (reply_moment.h), however late the program
// got round to it; a reply that would put audio the program already holds after the reply came is refused.
//
// Between the gaps the program sees for itself the line is the frames' count, and no single reply moves it.
// A reply off the line by more than the capture clock's tolerance says nothing by itself: the server's
// account of its latency swings while every frame goes on arriving, and a server that falls behind on a
// busy machine answers later each time. The line goes there only once more replies agree on one new line,
// as a line rests; until then the frames from that reply's write index on await them.
//
// The index line of a reply holds only back to the last gap the program saw: it stood still longer than the
// server keeps, or the source was suspended, and the server's write index goes on from what it kept. A reply
// off the line of the one before such a gap starts a new line: the kept audio stays on the old line. The
// server took audio in again once the program read again (or the source resumed), and what it took in from
// then on it hands over after the kept audio, before the write index of the first reply since: the new line
// holds from the frame it puts at that moment, and the program's frames past the most the server can have
// kept await that reply, and those on the new line its rest. A reply that claims more queued than the server
// keeps is false (a server that counted what it overwrote): the audio from its read index on came after the
// loss and waits for the next reply.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavelo::audio {

class ReplyTiming {
public:
    using Clock = std::chrono::steady_clock;

    struct Reply {
        std::int64_t write_index = 0;  // frames the server had written for the stream
        std::int64_t read_index = 0;   // frames the program had read, in the server's count
        bool indices_known = true;     // false when a flush or seek since the request made them stale
        Clock::time_point at;          // the moment the reply describes: the server's stamp
        // How long before `at` the frame at the write index was captured; less than 0 for a monitor whose
        // output plays what the server took from it that much later.
        Clock::duration source_latency{0};
        // When it reached the program; none: at `at`.
        std::optional<Clock::time_point> received;
    };

    enum class Verdict {
        Taken,    // on the line so far, or the first
        NewLine,  // off the line after a gap, or where replies agree on a new one: audio lost or cut there
        Departs,  // off the line, with no replies yet to agree on a new one: ask again
        Overrun,  // claims more queued than the server keeps: refused, ask again
        Stale,    // indices made stale by the program's own requests: ignored
        Early,    // the server had written nothing yet: it cannot say when the first frame comes
        Future,   // would place audio the program holds after the reply reached it: refused, ask again
    };

    // Replies within this of the line before are on it: each is a few ms late (see above).
    static constexpr std::chrono::milliseconds kOnTheLine{20};
    // A reply off the line by more than the capture clock's tolerance (CaptureClock::kTolerance) would move
    // the lane: it departs, and the line goes only where more replies agree.
    static constexpr std::chrono::milliseconds kOffTheLine{40};
    // A line rests on this many replies, none of which moved it for this long: right after a stream joins,
    // a server's account of its latency is still on its way to rest (PipeWire's moved by tens of ms in its
    // first 100 ms), so until then a reply later than the line replaces it. So it is after a gap: the first
    // reply of a server that is catching up on a busy machine can be tens of ms late. Replies that departed
    // agree on a new line the same way: a server whose count stood still puts each one later.
    static constexpr int kFirstReplies = 4;
    static constexpr std::chrono::milliseconds kRestsFor{150};
    // The first replies after a gap, made while the server catches up, run early as well as late, by up to
    // 20 ms: until the new line rests, one later than it by more than this replaces it. Above the 10 ms a
    // remap source's latency account swings by from one reply to the next.
    static constexpr std::chrono::milliseconds kAfterALossWithin{15};
    // The replies a line is the earliest of: a few of the server's, and far too short for two clocks to
    // drift apart.
    static constexpr std::chrono::seconds kEarliestOf{10};

    // `most_queued` is the longest the server and the program's own queue can hold of the stream.
    ReplyTiming(std::uint32_t rate_hz, std::int64_t most_queued_frames);

    // A reply, received after the program had read `frames_read` frames, `frames_unread` more waiting.
    Verdict add(const Reply& reply, std::int64_t frames_read, std::int64_t frames_unread);

    // The server takes audio in again at `at` after a gap the program saw for itself (it stood still longer
    // than the server keeps, or the source was suspended); the server can have kept the frames before
    // `kept_until`.
    void resumes(Clock::time_point at, std::int64_t kept_until);
    // Whether frame `frame` awaits a reply that may move it off where captured_at puts it now: one made since
    // the audio resumed, more on the new line it is on, which has not come to rest yet, or more that agree
    // with replies that departed.
    bool awaits_reply(std::int64_t frame) const;

    // When frame `frame` (counted from the stream's first) was captured; none while no reply to trust
    // covers it.
    std::optional<Clock::time_point> captured_at(std::int64_t frame) const;

    // Whether the newest line has come to rest (see kFirstReplies).
    bool settled() const;

    // How many frames a reply claimed queued, the last time one was added.
    std::int64_t last_queued_frames() const { return last_queued_; }
    // How far off the line the last reply was (positive: later, audio was lost).
    Clock::duration last_jump() const { return last_jump_; }

private:
    struct Point {
        std::int64_t frame;    // a frame, and
        Clock::time_point at;  // when a reply says it was captured
    };
    struct Line {
        std::int64_t from;          // the first frame it holds for
        std::vector<Point> points;  // of its latest replies
    };
    // Replies off the line since one departed, on a line of their own.
    struct Departure {
        Line line;
        Clock::duration jump;     // of the first, off the line it left
        Clock::time_point since;  // the first one's moment
        int replies = 0;
    };
    Clock::time_point place(const Line& line, std::int64_t frame) const;
    void start_resting(Clock::time_point at);
    // A line from frame `from` on, on the first reply after a gap; its frames await its rest.
    void start_line_after_a_loss(std::int64_t from, const Point& point, Clock::time_point at);
    // The first frame a new line holds for, the server having lost audio between `before` and `point`.
    std::int64_t first_after_the_loss(const Point& point, const Point& before) const;
    // Whether audio resumed after a gap the program saw since the server's reply at `point`.
    bool resumed_since(const Point& point) const;
    // A reply off the line; a new line once enough of them agree.
    Verdict depart(const Point& point, Clock::time_point at);

    std::uint32_t rate_hz_;
    std::int64_t most_queued_;
    std::vector<Line> lines_;                      // oldest first; each holds up to the next one's `from`
    std::optional<std::int64_t> lost_from_;        // audio from here on came after a loss no reply yet placed
    std::optional<Clock::time_point> resumed_at_;  // when audio last resumed after a gap the program saw
    std::optional<std::int64_t> awaited_from_;     // frames from here on await a reply made since
    std::optional<std::int64_t> resting_from_;     // frames from here on await the new line's rest
    std::optional<Departure> departure_;           // frames from its line's `from` on await its end
    std::int64_t last_queued_ = 0;
    Clock::duration last_jump_{0};
    int taken_ = 0;                                  // replies on the line
    Clock::time_point resting_since_{}, last_at_{};  // the line's last move, the last reply
};

}  // namespace tavelo::audio
