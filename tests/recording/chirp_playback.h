#pragma once

// The chirp of chirp_reading.h played on the test peers' sinks, and where a recording of it begins.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::recording::testing {

// Put before the command of a player or reader of the test peers' feed: they run at the priority a desktop
// gives its sound server's own threads (nice -11), where the user may raise it, so that a test's own player
// or reader starved by a busy machine cannot move the sound that the program is judged against. (nice warns
// and runs the command as it is where the user may not.)
inline constexpr const char* kFeedPriority = "nice -n -11 ";

// Writes `seconds` of the chirp at amplitude 0.4 as a 48 kHz WAV file; false when ffmpeg fails.
bool write_chirp(const std::filesystem::path& wav, int seconds);

// How much of its sound a player keeps ahead at the server.
enum class PlayerBuffer {
    kCall,  // a call's short latency
    // The server's own default of two seconds: a player held off that long on a busy machine still never
    // runs dry, so each of its samples plays at its own moment and a late sound is the recorder's.
    kDeep,
};

// The chirp playing on a sink of the test peers (`speakers`, or `micsink` for the virtual microphone), from
// the constructor on; stopped by the destructor.
class ChirpPlayer {
public:
    ChirpPlayer(const std::filesystem::path& wav, const std::string& sink,
                PlayerBuffer buffer = PlayerBuffer::kCall);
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

// The chirp's own time at the file's start, read from the first blocks that hold it: 0 when the file
// begins before the chirp does (silence first), more when the chirp's start is missing. None when the
// file holds no chirp.
std::optional<double> chirp_time_at_file_start(const std::vector<float>& samples);

}  // namespace tavelo::recording::testing
