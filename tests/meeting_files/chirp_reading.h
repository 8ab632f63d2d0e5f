#pragma once

// A chirp whose frequency rises with its own time, so every stretch of a file that holds it says which
// moment of the chirp it is: audio that went missing or moved shows as a jump of that moment against the
// file's time.

#include <cstddef>
#include <optional>
#include <vector>

namespace tavelo::pipeline_test {

// The chirp: a · sin(2π (f0 t + r t² / 2)) at 48 kHz, so its frequency at its time t is f0 + r t.
inline constexpr double kChirpRate = 48000;
inline constexpr double kChirpStartHz = 300;
inline constexpr double kChirpRisePerSecond = 40;
inline constexpr double kChirpBlockSeconds = 0.2;
// A block quieter than this holds no chirp (the chirp's level is 0.7 of its amplitude).
inline constexpr double kChirpSilentRms = 0.05;

// `count` samples of the chirp from its sample `first` on.
std::vector<float> chirp_samples(std::size_t first, std::size_t count, float amplitude);

// The chirp's lead over the file's time in each block of kChirpBlockSeconds (the mean frequency between
// two rising zero crossings of a linear chirp is its frequency at their middle); none for a block without
// the chirp.
std::vector<std::optional<double>> chirp_leads(const std::vector<float>& samples);

// The chirp in the file from `from_seconds` to its last block. Audio that went missing moves the chirp's
// lead up, silence put in moves it down; a block across a break reads as nonsense, so each lead is taken
// as the median of it and its neighbours. Steps below the reading's noise count as none.
struct ChirpReading {
    double missing = 0;
    double inserted = 0;
    std::size_t silent = 0;
    std::size_t blocks = 0;
};
ChirpReading read_chirp(const std::vector<float>& samples, double from_seconds);

}  // namespace tavelo::pipeline_test
