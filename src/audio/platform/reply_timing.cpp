#include "audio/platform/reply_timing.h"

#include <limits>

namespace tavelo::audio {

ReplyTiming::ReplyTiming(std::uint32_t rate_hz, std::int64_t most_queued_frames)
    : rate_hz_(rate_hz ? rate_hz : 1), most_queued_(most_queued_frames) {}

ReplyTiming::Clock::time_point ReplyTiming::place(const Line& line, std::int64_t frame) const {
    const auto frames = frame - line.frame;
    return line.at + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(static_cast<double>(frames) / rate_hz_));
}

ReplyTiming::Verdict ReplyTiming::add(const Reply& reply, std::int64_t frames_read,
                                      std::int64_t frames_unread) {
    last_queued_ = reply.write_index - reply.read_index;
    if (!reply.indices_known) return Verdict::Stale;
    if (last_queued_ > most_queued_ + frames_unread) {
        // The server counted audio it had no room for: what it hands on from the reply's read index came
        // after the loss.
        if (!lost_from_) lost_from_ = frames_read;
        return Verdict::Overrun;
    }
    while (lines_.size() > 1 && lines_[1].from <= frames_read) lines_.erase(lines_.begin());
    Line line{std::numeric_limits<std::int64_t>::min(), frames_read + last_queued_,
              reply.at - reply.source_latency + reply.sink_latency};
    if (lines_.empty()) {
        lines_.push_back(line);
        return Verdict::Taken;
    }
    last_jump_ = line.at - place(lines_.back(), line.frame);
    if (lost_from_) {
        line.from = *lost_from_;
        lost_from_.reset();
        lines_.push_back(line);
        return Verdict::NewLine;
    }
    if (last_jump_ > kOnTheLine) {
        // Later than the line says: the audio the server kept before its write index is on the old line.
        line.from = line.frame;
        lines_.push_back(line);
        return Verdict::NewLine;
    }
    // On the line: the newer account holds for all the line did.
    line.from = lines_.back().from;
    lines_.back() = line;
    return Verdict::Taken;
}

std::optional<ReplyTiming::Clock::time_point> ReplyTiming::captured_at(std::int64_t frame) const {
    if (lines_.empty() || (lost_from_ && frame >= *lost_from_)) return std::nullopt;
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
        if (it->from <= frame) return place(*it, frame);
    return place(lines_.front(), frame);
}

}  // namespace tavelo::audio
