#pragma once

// Clicks of a tone, one tone per lane, played into a recording; read back from the file, each click's
// moment says whether the lane's audio kept its place on the recording's timeline. The clicks come 0.3 to
// 0.7 s apart in an order that does not repeat, so where a few clicks sit says which clicks they are: a
// lane that lost or gained time, a whole interval or any other, is off at every click after.

#include <filesystem>
#include <optional>
#include <vector>

namespace tavelo::recording::testing {

inline constexpr double kMicHz = 700, kSystemHz = 2500;
// How far a click may sit from the place the others give it and still count as that click.
inline constexpr double kClickMatch = 0.040;

// The clicks' moments over `seconds`, from the train's start, the same on every call.
std::vector<double> click_times(int seconds);

// `seconds` of 20 ms of the tone at every click's moment, as 48 kHz mono samples.
std::vector<float> click_samples(double hz, int seconds);
// The same as a 48 kHz WAV file; false when it cannot be written.
bool write_clicks(const std::filesystem::path& wav, double hz, int seconds);

// Where the clicks of one tone begin in 48 kHz mono samples, in seconds: the tone's level in 2.5 ms frames
// (Goertzel) rising past a fifth of a usual click's loudest frame after at least 0.2 s below.
std::vector<double> click_onsets(const std::vector<float>& samples, double hz);

// A lane's clicks between two moments of the file, each matched to the click of the train it is.
struct Lane {
    std::vector<double> onsets;  // in the file, seconds
    std::vector<int> clicks;     // which click of the train each is; -1 when none is near its place
    std::vector<double> errors;  // each against its click's place, the train laid where most clicks agree
    double train_at = 0;         // where the train's start lies in the file
    double longest_gap = 0;      // the longest stretch of missing clicks, in seconds of the train
};
Lane read_lane(const std::vector<float>& samples, double hz, double from = 0, double to = 1e9);
// The farthest a click sits from its place: 0 when every click kept its moment.
double worst(const std::vector<double>& errors);
// The middle of `values` (the upper one of an even count); `values` holds at least one.
double median(std::vector<double> values);
// For each click both lanes hold: the microphone's moment in the file, and how much later the system lane
// has it.
struct ClickPair {
    double at;
    double offset;
};
std::vector<ClickPair> click_pairs(const Lane& mic, const Lane& system);
// The offset of the system lane's clicks against the microphone's (median over the clicks both lanes hold),
// from those between `from` and `to` seconds of the file; none without a pair there.
std::optional<double> lane_offset(const Lane& mic, const Lane& system, double from, double to);

}  // namespace tavelo::recording::testing
