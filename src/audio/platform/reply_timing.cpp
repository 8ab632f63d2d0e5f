#include "audio/platform/reply_timing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavelo::audio {
namespace {
// A reply's own rounding: the newest frame may sit this much after the reply's moment.
constexpr std::chrono::milliseconds kNoLaterThan{1};
}  // namespace

ReplyTiming::ReplyTiming(std::uint32_t rate_hz, std::int64_t most_queued_frames)
    : rate_hz_(rate_hz ? rate_hz : 1), most_queued_(most_queued_frames) {}

ReplyTiming::Clock::time_point ReplyTiming::place(const Line& line, std::int64_t frame) const {
    auto earliest = Clock::time_point::max();
    for (const auto& point : line.points) {
        const auto frames = static_cast<double>(frame - point.frame);
        earliest = std::min(earliest, point.at + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(frames / rate_hz_)));
    }
    return earliest;
}

void ReplyTiming::resumes(Clock::time_point at, std::int64_t kept_until) {
    resumed_at_ = at;
    awaited_from_ = kept_until;
}

std::int64_t ReplyTiming::first_after_the_loss(const Point& point, const Point& before) const {
    // A server that had no room took audio in again once the program read again (a suspended source once it
    // resumed): what the new line puts from then on came after the loss. What it wrote up to the reply before
    // came before the loss; and with no such gap since, the loss came some other way.
    if (!resumed_since(before)) return point.frame;
    const auto since = std::chrono::duration<double>(point.at - *resumed_at_).count();
    const auto from = point.frame - static_cast<std::int64_t>(std::llround(since * rate_hz_));
    return std::min(point.frame, std::max(before.frame, from));
}

ReplyTiming::Verdict ReplyTiming::add(const Reply& reply, std::int64_t frames_read,
                                      std::int64_t frames_unread) {
    last_queued_ = reply.write_index - reply.read_index;
    if (!reply.indices_known) return Verdict::Stale;
    if (reply.write_index <= 0) return Verdict::Early;
    if (last_queued_ > most_queued_ + frames_unread) {
        // The server counted audio it had no room for: what it hands on from the reply's read index came
        // after the loss.
        if (!lost_from_) lost_from_ = frames_read;
        return Verdict::Overrun;
    }
    const Point point{frames_read + last_queued_, reply.at - reply.source_latency};
    // The newest frame the program holds was captured before the reply reached it; a monitor's, before
    // its output's latency after that.
    const auto newest = point.at + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                       double(frames_read + frames_unread - point.frame) / rate_hz_));
    const auto ahead = std::max(Clock::duration{0}, -reply.source_latency);
    if (newest > reply.received.value_or(reply.at) + ahead + kNoLaterThan) return Verdict::Future;
    if (resumed_at_ && reply.at >= *resumed_at_) awaited_from_.reset();
    while (lines_.size() > 1 && lines_[1].from <= frames_read) lines_.erase(lines_.begin());
    const bool settled_before = settled();
    last_at_ = reply.at;
    if (lines_.empty()) {
        lines_.push_back({std::numeric_limits<std::int64_t>::min(), {point}});
        start_resting(reply.at);
        return Verdict::Taken;
    }
    last_jump_ = point.at - place(lines_.back(), point.frame);
    if (lost_from_) {
        departure_.reset();
        start_line_after_a_loss(*lost_from_, point, reply.at);
        lost_from_.reset();
        return Verdict::NewLine;
    }
    // Later than the line says after a gap the program saw: the audio the server kept is on the old line.
    const Point before = lines_.back().points.back();
    if (resumed_since(before) && last_jump_ > kOnTheLine) {
        departure_.reset();
        start_line_after_a_loss(first_after_the_loss(point, before), point, reply.at);
        return Verdict::NewLine;
    }
    if (settled_before && (last_jump_ > kOffTheLine || last_jump_ < -kOffTheLine))
        return depart(point, reply.at);
    departure_.reset();
    // On the line (an earlier one holds at once, and before the line rests a later one too): the replies of
    // the last seconds, and this one.
    auto& points = lines_.back().points;
    const auto later_replaces = resting_from_ ? kAfterALossWithin : kOnTheLine;
    if (last_jump_ < -kOnTheLine || (!settled_before && last_jump_ > later_replaces)) {
        points.clear();
        resting_since_ = reply.at;
        // A line after a gap that no frame of it has left yet: this reply says anew where the audio resumed.
        if (resting_from_ && lines_.size() > 1) {
            const Point& kept = lines_[lines_.size() - 2].points.back();
            if (resumed_since(kept)) {
                lines_.back().from = std::max(frames_read, first_after_the_loss(point, kept));
                resting_from_ = lines_.back().from;
            }
        }
    }
    ++taken_;
    std::erase_if(points, [&](const Point& p) { return p.at < point.at - kEarliestOf; });
    points.push_back(point);
    if (settled()) resting_from_.reset();
    return Verdict::Taken;
}

bool ReplyTiming::resumed_since(const Point& point) const { return resumed_at_ && *resumed_at_ > point.at; }

ReplyTiming::Verdict ReplyTiming::depart(const Point& point, Clock::time_point at) {
    if (departure_) {
        const auto off = point.at - place(departure_->line, point.frame);
        if (off >= -kOnTheLine && off <= kOnTheLine) {
            ++departure_->replies;
            departure_->line.points.push_back(point);
            if (departure_->replies < kFirstReplies || at - departure_->since < kRestsFor)
                return Verdict::Departs;
            // They agree, and have for as long as a line takes to rest: the server lost (or cut) audio before
            // the first one's write index.
            last_jump_ = departure_->jump;
            taken_ = departure_->replies;
            resting_since_ = departure_->since;
            lines_.push_back(std::move(departure_->line));
            departure_.reset();
            return Verdict::NewLine;
        }
    }
    departure_ = Departure{{point.frame, {point}}, last_jump_, at, 1};
    return Verdict::Departs;
}

void ReplyTiming::start_resting(Clock::time_point at) {
    taken_ = 1;
    resting_since_ = at;
}

void ReplyTiming::start_line_after_a_loss(std::int64_t from, const Point& point, Clock::time_point at) {
    lines_.push_back({from, {point}});
    start_resting(at);
    resting_from_ = from;
}

bool ReplyTiming::awaits_reply(std::int64_t frame) const {
    return (awaited_from_ && frame >= *awaited_from_) || (resting_from_ && frame >= *resting_from_) ||
           (departure_ && frame >= departure_->line.from);
}

bool ReplyTiming::settled() const {
    return taken_ >= kFirstReplies && last_at_ - resting_since_ >= kRestsFor;
}

std::optional<ReplyTiming::Clock::time_point> ReplyTiming::captured_at(std::int64_t frame) const {
    if (lines_.empty() || (lost_from_ && frame >= *lost_from_)) return std::nullopt;
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
        if (it->from <= frame) return place(*it, frame);
    return place(lines_.front(), frame);
}

}  // namespace tavelo::audio
