/*
 * Runs ffmpeg as a background capture and later turns what it wrote into one start time and one
 * run of samples, then sets two such captures against each other. The constructor returns while
 * the capture still runs; read() blocks until the .done mark exists, so the two meet only through
 * the files at the base path. reference_offset() needs both reads to succeed before it looks for
 * clicks.
 */
#include "tests/recording/feed_reference.h"

#include "audio_test_support.h"
#include "pipeline_test_support.h"
#include "tests/recording/chirp_playback.h"
#include "tests/recording/click_reading.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace tavelo::recording::testing {
namespace fs = std::filesystem;

FeedReference::FeedReference(fs::path base, const std::string& device, int seconds) : base_(std::move(base)) {
    // An earlier reader's mark in the same folder would say this one is done.
    fs::remove(base_.string() + ".done");
    // The semicolon before touch, rather than &&, leaves the mark even when ffmpeg fails, so
    // read() need not sit out its whole wait.
    audio::testing::run_command(
        "(" + std::string(kFeedPriority) +
        "ffmpeg -hide_banner -nostdin -f pulse -sample_rate 48000 -channels 2 -fragment_size 1920 -t " +
        std::to_string(seconds) + " -i " + device + " -c copy -copyts -f matroska -y '" + base_.string() +
        ".mkv' 2>'" + base_.string() + ".log'; touch '" + base_.string() + ".done') >/dev/null 2>&1 &");
}

std::optional<std::pair<double, std::vector<float>>> FeedReference::read() const {
    // 1500 looks 20 ms apart, about 30 s in all.
    for (int wait = 0; wait < 1500 && !fs::exists(base_.string() + ".done"); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string packets;
    audio::testing::run_command(
        "ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,size -of csv=p=0 '" +
            base_.string() + ".mkv'",
        &packets);
    std::vector<double> starts;
    double before = 0;
    std::istringstream lines(packets);
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        // 16-bit stereo at 48 kHz, as asked; the container's durations are rounded to the ms.
        const double pts = std::atof(line.c_str()), bytes = std::atof(line.c_str() + comma + 1);
        // Each packet votes for the stream's start. Packets of 1920 bytes hold 480 frames, 10 ms,
        // so times of 5.000 and 5.011 give 5.000 and 5.001.
        starts.push_back(pts - before);
        before += bytes / 4 / 48000;
    }
    if (starts.empty()) return std::nullopt;
    // Needs at least one element, hence the check above.
    std::nth_element(starts.begin(), starts.begin() + std::ptrdiff_t(starts.size() / 2), starts.end());
    return std::pair{starts[starts.size() / 2], pipeline_test::decode_mono(base_.string() + ".mkv")};
}

std::optional<FeedOffset> reference_offset(const FeedReference& mic, const FeedReference& system) {
    const auto m = mic.read(), s = system.read();
    if (!m || !s) return std::nullopt;
    const Lane mic_lane = read_lane(m->second, kMicHz), system_lane = read_lane(s->second, kSystemHz);
    // With 0.25 s found between the files and a microphone reader that began 0.2 s later, the
    // feeds are 0.05 s apart.
    const auto offset = lane_offset(mic_lane, system_lane, 0, 1e9);
    if (!offset) return std::nullopt;
    // Both on the system reader's clock: the microphone's clicks moved by how much later its reader began.
    return FeedOffset{*offset - (m->first - s->first),
                      std::max(worst(mic_lane.errors), worst(system_lane.errors))};
}

}  // namespace tavelo::recording::testing
