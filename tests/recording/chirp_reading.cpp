/*
 * Plays a known chirp on a sound server's sinks and works out from recorded samples which moment
 * of the chirp each stretch holds. ChirpPlayer and LowLatencyReaders launch shell commands in the
 * background, keep their process ids and signal them in their destructors. On the reading side
 * chirp_leads turns samples into one optional lead per block, and both read_chirp and
 * chirp_time_at_file_start work from that list.
 */
#include "tests/recording/chirp_reading.h"

#include "audio_test_support.h"

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace tavelo::recording::testing {
namespace {
// A block quieter than this holds no chirp (the chirp's level is about 0.28).
constexpr double kSilentRms = 0.05;
// How many of the first blocks holding the chirp say where the file begins.
constexpr std::size_t kStartBlocks = 5;
// A call's playback latency: short, with room against under-runs on a busy machine.
constexpr int kPlaybackLatencyMs = 30;
constexpr auto kReaderGuard = std::chrono::seconds(10);

// The shell echoes the background command's process id, so callers send the command's own output
// to /dev/null to leave only that number in `out`. The status checked is echo's: a command that
// starts and then fails still yields an id.
pid_t run_in_background(const std::string& command) {
    std::string out;
    if (audio::testing::run_command(command + " & echo $!", &out) != 0) return -1;
    const pid_t pid = std::atoi(out.c_str());
    return pid > 0 ? pid : -1;
}
}  // namespace

ChirpPlayer::ChirpPlayer(const std::filesystem::path& wav, const std::string& sink)
    : pid_(run_in_background("paplay --device=" + sink +
                             " --latency-msec=" + std::to_string(kPlaybackLatencyMs) + " '" + wav.string() +
                             "' >/dev/null 2>&1")) {}

ChirpPlayer::~ChirpPlayer() {
    // kill with -1 would signal every process the user may signal, so a failed launch must not
    // reach it.
    if (pid_ > 0) kill(pid_, SIGTERM);
}

LowLatencyReaders::LowLatencyReaders(const std::filesystem::path& dir,
                                     const std::vector<std::string>& monitors) {
    std::vector<std::filesystem::path> marks;
    for (const auto& monitor : monitors) {
        marks.push_back(dir / (monitor + ".reading"));
        // Its own process group, so the whole pipe goes at the end.
        const pid_t group =
            run_in_background("setsid sh -c 'parec --device=" + monitor +
                              " --latency-msec=10 --raw | { head -c 1920 >/dev/null; touch \"" +
                              marks.back().string() + "\"; cat >/dev/null; }' >/dev/null 2>&1");
        // setsid makes the launched shell lead a new group, so its process id is also the group's
        // id, which the destructor negates to reach the whole pipe.
        if (group > 0) groups_.push_back(group);
    }
    // Readers already started stay in groups_, so the destructor still stops them.
    if (groups_.size() != monitors.size()) return;
    // One deadline covers all the monitors together, not 10 s for each.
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
    // Frequency is the derivative of the phase, so t*t takes half the rise: 300t + 20t² gives 300
    // + 40t Hz.
    return audio::testing::run_command("ffmpeg -v error -f lavfi -i 'aevalsrc=0.4*sin(2*PI*(" +
                                       std::to_string(kChirpStartHz) + "*t+" +
                                       std::to_string(kChirpRisePerSecond / 2) +
                                       "*t*t)):s=48000:d=" + std::to_string(seconds) +
                                       "' -c:a pcm_s16le -y '" + wav.string() + "'") == 0;
}

std::vector<std::optional<double>> chirp_leads(const std::vector<float>& samples) {
    const auto block = static_cast<std::size_t>(kChirpBlockSeconds * kChirpRate);
    std::vector<std::optional<double>> leads;
    for (std::size_t start = 0; start + block <= samples.size(); start += block) {
        // Added before the checks, so a skipped block keeps an empty place and index i still means
        // the block at i * 0.2 s, as read_chirp needs.
        leads.emplace_back();
        if (audio::testing::rms(samples, start, start + block) < kSilentRms) continue;
        double first = -1, last = -1;
        int crossings = 0;
        for (std::size_t i = start + 1; i < start + block; ++i) {
            if (samples[i - 1] >= 0 || samples[i] < 0) continue;
            // A straight line between the two samples places the crossing: -0.01 then 0.03 puts it
            // 0.25 of a sample after the first.
            const double at = double(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
        // With a single crossing last equals first, and the division below would be by zero.
        if (crossings < 2) continue;
        const double frequency = (crossings - 1) * kChirpRate / (last - first);
        // 380 Hz means chirp time 2.0 s; centred at 1.5 s of the file, the lead is 0.5 s.
        leads.back() = (frequency - kChirpStartHz) / kChirpRisePerSecond - (first + last) / 2 / kChirpRate;
    }
    return leads;
}

ChirpReading read_chirp(const std::vector<float>& samples, double from_seconds) {
    constexpr double kNoise = 0.002;
    const auto leads = chirp_leads(samples);
    auto to = leads.size();
    while (to > 0 && !leads[to - 1]) --to;
    if (to > 0) --to;  // the last block may be partly silent
    ChirpReading reading;
    std::vector<double> read;
    // Rounds down to a whole block: 1.5 s starts at block 7, which begins at 1.4 s.
    for (auto i = static_cast<std::size_t>(from_seconds / kChirpBlockSeconds); i < to; ++i) {
        ++reading.blocks;
        if (leads[i])
            read.push_back(*leads[i]);
        else
            ++reading.silent;
    }
    // Medians are taken from `read`, not from values already smoothed. Leads 0.5, 3.0, 0.5 lose
    // the spike, while a lasting shift such as 0, 0, 0.1, 0.1 survives; the two end values stay as
    // read.
    std::vector<double> steady(read);
    for (std::size_t i = 1; i + 1 < read.size(); ++i)
        steady[i] =
            std::max(std::min(read[i - 1], read[i]), std::min(std::max(read[i - 1], read[i]), read[i + 1]));
    for (std::size_t i = 1; i < steady.size(); ++i) {
        const double step = steady[i] - steady[i - 1];
        // Gains and losses add up separately and do not cancel: steps of +0.1 and -0.1 leave 0.1
        // in each total.
        if (step >= kNoise) reading.missing += step;
        if (step <= -kNoise) reading.inserted -= step;
    }
    return reading;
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
    // A second of silence before the chirp gives a lead of -1, reported as 0.
    return std::max(0.0, leads[leads.size() / 2]);
}

}  // namespace tavelo::recording::testing
