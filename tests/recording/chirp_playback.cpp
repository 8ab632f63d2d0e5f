#include "tests/recording/chirp_playback.h"

#include "audio_test_support.h"
#include "chirp_reading.h"

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace tavelo::recording::testing {
namespace {
using pipeline_test::chirp_leads;
using pipeline_test::kChirpRisePerSecond;
using pipeline_test::kChirpStartHz;

// How many of the first blocks holding the chirp say where the file begins.
constexpr std::size_t kStartBlocks = 5;
// A call's playback latency: short, with room against under-runs on a busy machine.
constexpr int kPlaybackLatencyMs = 30;
constexpr auto kReaderGuard = std::chrono::seconds(10);

pid_t run_in_background(const std::string& command) {
    std::string out;
    if (audio::testing::run_command(command + " & echo $!", &out) != 0) return -1;
    const pid_t pid = std::atoi(out.c_str());
    return pid > 0 ? pid : -1;
}
}  // namespace

ChirpPlayer::ChirpPlayer(const std::filesystem::path& wav, const std::string& sink, PlayerBuffer buffer)
    : pid_(run_in_background(
          std::string(kFeedPriority) + "paplay --device=" + sink +
          (buffer == PlayerBuffer::kCall ? " --latency-msec=" + std::to_string(kPlaybackLatencyMs) : "") +
          " '" + wav.string() + "' >/dev/null 2>&1")) {}

ChirpPlayer::~ChirpPlayer() {
    if (pid_ > 0) kill(pid_, SIGTERM);
}

LowLatencyReaders::LowLatencyReaders(const std::filesystem::path& dir,
                                     const std::vector<std::string>& monitors) {
    std::vector<std::filesystem::path> marks;
    for (const auto& monitor : monitors) {
        marks.push_back(dir / (monitor + ".reading"));
        // A mark left by an earlier reader in the same folder would say ready before this one delivers.
        std::filesystem::remove(marks.back());
        // Its own process group, so the whole pipe goes at the end.
        const pid_t group =
            run_in_background("setsid sh -c '" + std::string(kFeedPriority) + "parec --device=" + monitor +
                              " --latency-msec=10 --raw | { head -c 1920 >/dev/null; touch \"" +
                              marks.back().string() + "\"; cat >/dev/null; }' >/dev/null 2>&1");
        if (group > 0) groups_.push_back(group);
    }
    if (groups_.size() != monitors.size()) return;
    const auto until = std::chrono::steady_clock::now() + kReaderGuard;
    for (const auto& mark : marks)
        while (!std::filesystem::exists(mark)) {
            if (std::chrono::steady_clock::now() >= until) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    ready_ = true;
}

LowLatencyReaders::~LowLatencyReaders() {
    for (const pid_t group : groups_) kill(-group, SIGTERM);
}

bool write_chirp(const std::filesystem::path& wav, int seconds) {
    return audio::testing::run_command("ffmpeg -v error -f lavfi -i 'aevalsrc=0.4*sin(2*PI*(" +
                                       std::to_string(kChirpStartHz) + "*t+" +
                                       std::to_string(kChirpRisePerSecond / 2) +
                                       "*t*t)):s=48000:d=" + std::to_string(seconds) +
                                       "' -c:a pcm_s16le -y '" + wav.string() + "'") == 0;
}

std::optional<double> chirp_time_at_file_start(const std::vector<float>& samples) {
    std::vector<double> leads;
    for (const auto& lead : chirp_leads(samples)) {
        if (lead) leads.push_back(*lead);
        if (leads.size() == kStartBlocks) break;
    }
    if (leads.empty()) return std::nullopt;
    // The median stands against a block read across the chirp's own start.
    std::nth_element(leads.begin(), leads.begin() + std::ptrdiff_t(leads.size() / 2), leads.end());
    return std::max(0.0, leads[leads.size() / 2]);
}

}  // namespace tavelo::recording::testing
