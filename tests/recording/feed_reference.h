#pragma once

// What a reader of the test peers' server beside the program gets of a feed: ffmpeg reads a device, each
// packet copied with the time ffmpeg gave it (the wall clock less the stream's latency at the server); where
// the stream's first sample lies on that clock is the median over its packets of each one's time less the
// audio before it. Two such readers of one device agree within 1 ms, so the lanes of a recording are judged
// against two of them, one on each lane's device.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavelo::recording::testing {

// One reader of `device` for `seconds`, from the constructor on, into files at `base` (.mkv, .log, .done).
class FeedReference {
public:
    FeedReference(std::filesystem::path base, const std::string& device, int seconds);
    // When its first sample was captured, on the reader's clock, and its samples as 48 kHz mono; none when
    // the reader failed.
    std::optional<std::pair<double, std::vector<float>>> read() const;

private:
    std::filesystem::path base_;
};

struct FeedOffset {
    double offset;          // the system feed's clicks after the microphone's (median over their pairs)
    double farthest_click;  // of either feed from its own train's place: whether the server moved a feed
};
// From readers of the microphone's and the system lane's devices; none when a reader failed or no click is
// on both.
std::optional<FeedOffset> reference_offset(const FeedReference& mic, const FeedReference& system);

}  // namespace tavelo::recording::testing
