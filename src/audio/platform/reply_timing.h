#pragma once

// When each frame of a record stream was captured, by the server's own account. Each timing reply says how
// many frames the server had written for the stream at its moment and how many the program had read; the
// frame at the write index was then the source's latency old (a monitor's frame is heard the sink's latency
// later), and the frames around it follow at the stream's rate. Nothing is smoothed, so a stream read far
// behind is placed where the server captured it, not where the program read it.
//
// The index line of a reply holds only back to the last loss: a server that had no room drops what comes
// while the program stands still, and its write index goes on from what it kept. A reply off the line of the
// one before starts a new line at its write index: the kept audio before it stays on the old line. A reply
// that claims more queued than the server keeps is false (a server that counted what it overwrote): the
// audio from its read index on came after the loss and waits for the next reply.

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
        Clock::time_point at;          // the moment the reply describes
        Clock::duration source_latency{0};
        Clock::duration sink_latency{0};  // monitors: how much later the frame is heard
    };

    enum class Verdict {
        Taken,    // on the line so far, or the first
        NewLine,  // off the line of the reply before: the server lost audio before its write index
        Overrun,  // claims more queued than the server keeps: refused, ask again
        Stale,    // indices made stale by the program's own requests: ignored
    };

    // Replies within this of the line before are on it: the server's in-flight audio moves each by a
    // few ms.
    static constexpr std::chrono::milliseconds kOnTheLine{20};

    // `most_queued` is the longest the server and the program's own queue can hold of the stream.
    ReplyTiming(std::uint32_t rate_hz, std::int64_t most_queued_frames);

    // A reply, received after the program had read `frames_read` frames, `frames_unread` more waiting.
    Verdict add(const Reply& reply, std::int64_t frames_read, std::int64_t frames_unread);

    // When frame `frame` (counted from the stream's first) was captured; none while no reply to trust
    // covers it.
    std::optional<Clock::time_point> captured_at(std::int64_t frame) const;

    // How many frames a reply claimed queued, the last time one was added.
    std::int64_t last_queued_frames() const { return last_queued_; }
    // How far off the line before the last new line started (positive: later, audio was lost).
    Clock::duration last_jump() const { return last_jump_; }

private:
    struct Line {
        std::int64_t from;     // the first frame it holds for
        std::int64_t frame;    // a frame on it, and
        Clock::time_point at;  // when that frame was captured
    };
    Clock::time_point place(const Line& line, std::int64_t frame) const;

    std::uint32_t rate_hz_;
    std::int64_t most_queued_;
    std::vector<Line> lines_;                // oldest first; each holds up to the next one's `from`
    std::optional<std::int64_t> lost_from_;  // audio from here on came after a loss no reply yet placed
    std::int64_t last_queued_ = 0;
    Clock::duration last_jump_{0};
};

}  // namespace tavelo::audio
