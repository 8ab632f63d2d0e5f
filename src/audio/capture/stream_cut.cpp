/*
 * Decides, chunk by chunk, whether audio from an old and a new stream is sent, queued, shortened
 * or dropped while the new one takes over. The old stream's chunks enter through pass() and may
 * wait in held_; the new stream's enter through take(), whose first call sets the cut, and may
 * wait in next_ until the old stream has reached it. One mutex guards all state and stays locked
 * during the sends, so a Send callback must not call back into the same StreamCut.
 */
#include "audio/capture/stream_cut.h"

#include "audio/frames_duration.h"
#include "core/logging/log.h"

#include <algorithm>
#include <utility>

namespace tavelo::audio {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::stream";

// How many of `frames` frames, the first captured at `first`, at `rate` Hz, come before `cut`.
std::size_t frames_before(StreamCut::Clock::time_point cut, StreamCut::Clock::time_point first,
                          std::size_t frames, std::uint32_t rate) {
    const auto left = cut - first;
    if (left <= StreamCut::Clock::duration::zero()) return 0;
    // The fraction is cut away, so the frame that straddles the cut is dropped: 20.01 ms at 48000
    // Hz is 960.48 frames, and 960 go on.
    const auto whole = std::chrono::duration<double>(left).count() * double(rate);
    return whole >= double(frames) ? frames : std::size_t(whole);
}
}  // namespace

void StreamCut::hold() {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::Open) phase_ = Phase::Holding;
}

void StreamCut::release() {
    std::lock_guard lock(mutex_);
    send_all(held_, LaneHandover::None);
    next_.clear();  // of a stream that never took the lane
    phase_ = Phase::Open;
}

void StreamCut::pass(std::vector<float> samples, Clock::time_point at, std::uint32_t rate, Send send) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    // Marks the end of the chunk, and counts held chunks too: 2400 samples from 10.00 s at 48000
    // Hz reach 10.05 s.
    reached_ = std::max(reached_, at + frames_duration(samples.size(), rate));
    if (phase_ != Phase::Holding) {
        (void)send_before_cut({std::move(samples), at, rate, std::move(send), now});
        // The old stream's chunk goes out first, and only then what the new stream has waiting, so
        // the lane gets them in order.
        if (phase_ == Phase::Cut && !caught_up_ && reached_ >= cut_) caught_up();
        return;
    }
    held_.push_back({std::move(samples), at, rate, std::move(send), now});
    // Held no longer than the lane's consumer waits for it: what goes on meanwhile may lie after the new
    // stream's first sample, and is cut there by the lane.
    while (!held_.empty() && held_.front().at + kLongestHold <= now) {
        auto oldest = std::move(held_.front());
        held_.pop_front();
        oldest.send(std::move(oldest.samples), oldest.at, LaneHandover::Provisional);
    }
}

void StreamCut::closed() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Nothing more will move reached_ forward, so the new stream's queue must go out now. If no
    // cut is set yet, closed_ makes the first take() count as caught up.
    if (phase_ == Phase::Cut && !caught_up_) caught_up();
    handed_over_.notify_all();
}

void StreamCut::wait_handed_over(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    handed_over_.wait_for(lock, limit, [&] { return closed_ || (phase_ == Phase::Cut && caught_up_); });
}

bool StreamCut::take(std::vector<float>& samples, Clock::time_point at, std::uint32_t rate, Send send) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (phase_ != Phase::Cut) {
        // Phase and cut must be set before the loop, because send_before_cut() shortens chunks
        // only in the Cut phase and by cut_.
        phase_ = Phase::Cut;
        cut_ = at;
        std::size_t cut_off = 0;
        std::uint32_t held_rate = rate;
        for (auto& held : std::exchange(held_, {})) {
            held_rate = held.rate;
            cut_off += send_before_cut(std::move(held));
        }
        if (cut_off > 0)
            LOG_INFO(
                "✂️ The stream replaced on the lane held {:.1f} ms after the new stream's first sample: cut",
                std::chrono::duration<double, std::milli>(frames_duration(cut_off, held_rate)).count());
        // If the old stream already reached the cut, even this first chunk is refused and the new
        // stream sends it itself.
        caught_up_ = closed_ || reached_ >= cut_;
        if (caught_up_) handed_over_.notify_all();
    }
    if (caught_up_) return false;
    next_.push_back({std::move(samples), at, rate, std::move(send), now});
    // The old stream's last block is a moment behind at most; one that never comes is waited for this long.
    if (next_.front().waits_since + kLongestHold <= now) caught_up();
    return true;
}

void StreamCut::settle(Settle why) {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::Holding) {
        send_all(held_, why == Settle::NewMayStillCome ? LaneHandover::Provisional : LaneHandover::None);
        phase_ = Phase::Open;
    }
    // take() checks the waiting time only when a chunk arrives, so a queue left by a stream that
    // has gone quiet is sent here.
    if (!next_.empty()) caught_up();
}

void StreamCut::discard() {
    std::lock_guard lock(mutex_);
    held_.clear();
    next_.clear();
    caught_up_ = true;
}

std::size_t StreamCut::send_before_cut(Chunk chunk) const {
    const std::size_t had = chunk.samples.size();
    if (phase_ == Phase::Cut)
        chunk.samples.resize(frames_before(cut_, chunk.at, chunk.samples.size(), chunk.rate));
    const std::size_t cut_off = had - chunk.samples.size();
    if (!chunk.samples.empty()) chunk.send(std::move(chunk.samples), chunk.at, LaneHandover::None);
    return cut_off;
}

void StreamCut::send_all(std::deque<Chunk>& chunks, LaneHandover handover) {
    // The queue is emptied before the first send, so no chunk stays behind to be sent twice.
    for (auto& chunk : std::exchange(chunks, {})) chunk.send(std::move(chunk.samples), chunk.at, handover);
}

void StreamCut::caught_up() {
    // take() returns false from here on, but only after the lock is free, so the new stream's
    // direct sends follow its queued ones.
    caught_up_ = true;
    send_all(next_, LaneHandover::None);
    handed_over_.notify_all();
}

}  // namespace tavelo::audio
