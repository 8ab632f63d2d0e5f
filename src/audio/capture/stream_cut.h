#pragma once

// The handover of a lane from its stream to one opened in its place (the system lane following the default
// output, or going back to the output chosen by name). The old stream keeps the lane until the new stream's
// first captured sample, and the cut is at that sample:
// - while the new one opens, what the old one hands on waits (never longer than kLongestHold behind its
//   capture, so the lane's consumer never counts the lane quiet); what goes on before the cut is known is
//   provisional: the lane keeps it back and cuts what of it lies after the new stream's first sample, once
//   that stream's first chunk takes the lane over (AudioChunk's LaneHandover);
// - the new stream's first chunk tells where its audio begins: what the old one holds from before that
//   instant goes on, the rest is dropped, and so is whatever it captures later;
// - the old stream is closed once it has handed on everything up to the cut (its last block may come a
//   moment after the new one's first), and the new stream's chunks wait for that, so the lane takes them
//   in order and without a hole;
// - an open that fails lets everything held go on: it loses nothing.
// Called on the old stream's thread, the new stream's and the opening one.

#include "audio/audio_chunk.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace tavelo::audio {

class StreamCut {
public:
    using Clock = std::chrono::steady_clock;
    // Hands mono samples, the first captured at `at`, on to the lane.
    using Send = std::function<void(std::vector<float> samples, Clock::time_point at, LaneHandover handover)>;
    // Why the new stream gives up the wait: it has not delivered in time but may still, or it has ended.
    enum class Settle : std::uint8_t { NewMayStillCome, NewEnded };

    static constexpr std::chrono::milliseconds kLongestHold{600};

    // --- the stream whose lane this is ---
    // A stream is being opened in its place: what it hands on from now on waits for the cut.
    void hold();
    // That stream could not be opened: what was held goes on, and this stream keeps the lane.
    void release();
    // One chunk of its own, `rate` Hz: through `send` now, once the cut is known, in part, or never.
    void pass(std::vector<float> samples, Clock::time_point at, std::uint32_t rate, Send send);
    // It delivers nothing more.
    void closed();
    // Waits until it has handed on everything up to the cut, at most `limit` (the new stream may not
    // deliver for a while): then it can be closed without a hole before the new stream's first sample.
    void wait_handed_over(std::chrono::milliseconds limit);

    // --- the stream opened in its place ---
    // One of its chunks. True when taken (sent through `send` once the lane is its); false, leaving
    // `samples` as they are, once the lane is its own: it sends them itself from then on.
    bool take(std::vector<float>& samples, Clock::time_point at, std::uint32_t rate, Send send);
    // It has not taken the lane in time, or delivers nothing more: what waits goes on (provisionally while
    // the new stream may still come).
    void settle(Settle why);
    // The recording is over: what waits is let go unsent.
    void discard();

private:
    enum class Phase : std::uint8_t { Open, Holding, Cut };
    struct Chunk {
        std::vector<float> samples;
        Clock::time_point at;
        std::uint32_t rate;
        Send send;
        Clock::time_point waits_since;
    };
    // With the lock held, as are the sends, so the lane gets the chunks in order. Returns how many samples
    // it cut off.
    std::size_t send_before_cut(Chunk chunk) const;
    static void send_all(std::deque<Chunk>& chunks, LaneHandover handover);
    void caught_up();

    std::mutex mutex_;
    std::condition_variable handed_over_;
    Phase phase_ = Phase::Open;
    Clock::time_point cut_{};
    Clock::time_point reached_{};  // where the old stream's audio handed on so far ends
    bool closed_ = false;
    bool caught_up_ = false;  // the old stream has handed on everything before the cut
    std::deque<Chunk> held_;  // the old stream's
    std::deque<Chunk> next_;  // the new stream's, until caught up
};

}  // namespace tavelo::audio
