#pragma once

// A chirp whose frequency rises with its own time, so every stretch of a recording says which moment of
// the chirp it holds: audio that went missing shows as a jump of that moment against the file's time, and
// the first stretch tells how far into the chirp the file begins.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::recording::testing {

// 0.4 · sin(2π (f0 t + r t² / 2)), so its frequency at its time t is f0 + r t.
inline constexpr double kChirpRate = 48000;
inline constexpr double kChirpStartHz = 300;
inline constexpr double kChirpRisePerSecond = 40;
// The stretch each reading is taken over.
inline constexpr double kChirpBlockSeconds = 0.2;

// Writes `seconds` of the chirp as a 48 kHz WAV file; false when ffmpeg fails.
bool write_chirp(const std::filesystem::path& wav, int seconds);

// The chirp playing on a sink of the test peers (`speakers`, or `micsink` for the virtual microphone) at a
// call's latency, from the constructor on; stopped by the destructor.
class ChirpPlayer {
public:
    ChirpPlayer(const std::filesystem::path& wav, const std::string& sink);
    ~ChirpPlayer();
    ChirpPlayer(const ChirpPlayer&) = delete;
    ChirpPlayer& operator=(const ChirpPlayer&) = delete;
    bool playing() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// A null sink of the peers that nothing reads at a low latency renders two seconds ahead and hears of a
// new reader only at its next render: a capture opened then gets its first block up to 2 s late, whatever
// the program does. A reader at 10 ms on each sink's monitor, as a sound card or a call app keeps one,
// holds them to 10 ms blocks; `ready` once each has delivered.
class LowLatencyReaders {
public:
    LowLatencyReaders(const std::filesystem::path& dir, const std::vector<std::string>& monitors);
    ~LowLatencyReaders();
    LowLatencyReaders(const LowLatencyReaders&) = delete;
    LowLatencyReaders& operator=(const LowLatencyReaders&) = delete;
    bool ready() const { return ready_; }

private:
    std::vector<pid_t> groups_;
    bool ready_ = false;
};

// The chirp's lead over the file's time in each block (the mean frequency between two rising zero
// crossings of a linear chirp is its frequency at their middle); none for a block without the chirp.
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

// The chirp's own time at the file's start, read from the first blocks that hold it: 0 when the file
// begins before the chirp does (silence first), more when the chirp's start is missing. None when the
// file holds no chirp.
std::optional<double> chirp_time_at_file_start(const std::vector<float>& samples);

}  // namespace tavelo::recording::testing
