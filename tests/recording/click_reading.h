#pragma once

// Clicks of a tone every half second, one tone per lane, played into a recording; read back from the file,
// each click's moment says whether the lane's audio kept its place on the recording's timeline.

#include <filesystem>
#include <optional>
#include <vector>

namespace tavelo::recording::testing {

inline constexpr double kPeriod = 0.5;  // seconds between two clicks of a lane
inline constexpr double kMicHz = 700, kSystemHz = 2500;

// `seconds` of 20 ms of the tone at the start of every period, as a 48 kHz WAV file; false when ffmpeg fails.
bool write_clicks(const std::filesystem::path& wav, double hz, int seconds);

// Where the clicks of one tone begin in 48 kHz mono samples, in seconds: the tone's level in 2.5 ms frames
// (Goertzel) rising past a fifth of its loudest after at least 0.2 s below.
std::vector<double> click_onsets(const std::vector<float>& samples, double hz);

// A lane's clicks: the place of each in its period, against the first, wrapped to ±kPeriod/2.
struct Lane {
    std::vector<double> onsets;
    std::vector<double> places;
    double longest_gap = 0;  // the longest stretch without a click, less one period
};
Lane read_lane(const std::vector<float>& samples, double hz);
// How far apart the places are: 0 when every click kept its moment.
double spread(const std::vector<double>& places);
// The offset of the system lane's clicks against the microphone's (median), from those between `from` and
// `to` seconds of the file; none without a pair there.
std::optional<double> lane_offset(const Lane& mic, const Lane& system, double from, double to);

}  // namespace tavelo::recording::testing
