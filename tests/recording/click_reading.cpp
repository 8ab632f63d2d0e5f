#include "tests/recording/click_reading.h"

#include "audio_test_support.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tavelo::recording::testing {
namespace fs = std::filesystem;
using audio::testing::run_command;

namespace {
constexpr double kRate = 48000;
}  // namespace

bool write_clicks(const fs::path& wav, double hz, int seconds) {
    // 20 ms of the tone at the start of every half second.
    const std::string expr =
        "0.5*sin(2*PI*" + std::to_string(hz) + "*t)*lt(mod(t\\," + std::to_string(kPeriod) + ")\\,0.02)";
    return run_command("ffmpeg -v error -f lavfi -i \"aevalsrc=" + expr + ":s=48000:d=" +
                       std::to_string(seconds) + "\" -c:a pcm_s16le -y '" + wav.string() + "'") == 0;
}

std::vector<double> click_onsets(const std::vector<float>& samples, double hz) {
    constexpr std::size_t kFrame = 120;
    std::vector<double> level;
    const double w = 2 * M_PI * hz / kRate;
    for (std::size_t at = 0; at + kFrame <= samples.size(); at += kFrame) {
        double s1 = 0, s2 = 0;
        for (std::size_t i = 0; i < kFrame; ++i) {
            const double s = samples[at + i] + 2 * std::cos(w) * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        level.push_back(s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2);
    }
    const double loudest = level.empty() ? 0 : *std::max_element(level.begin(), level.end());
    std::vector<double> onsets;
    std::size_t quiet = 1000;
    for (std::size_t i = 0; i < level.size(); ++i) {
        if (level[i] > loudest / 5 && quiet >= 80) onsets.push_back(double(i * kFrame) / kRate);
        quiet = level[i] > loudest / 5 ? 0 : quiet + 1;
    }
    return onsets;
}

Lane read_lane(const std::vector<float>& samples, double hz) {
    Lane lane;
    lane.onsets = click_onsets(samples, hz);
    for (std::size_t i = 0; i < lane.onsets.size(); ++i) {
        double d = std::fmod(lane.onsets[i] - lane.onsets[0], kPeriod);
        if (d > kPeriod / 2) d -= kPeriod;
        if (d < -kPeriod / 2) d += kPeriod;
        lane.places.push_back(d);
        if (i > 0)
            lane.longest_gap = std::max(lane.longest_gap, lane.onsets[i] - lane.onsets[i - 1] - kPeriod);
    }
    return lane;
}

double spread(const std::vector<double>& places) {
    if (places.empty()) return 0;
    const auto [lo, hi] = std::minmax_element(places.begin(), places.end());
    return *hi - *lo;
}

std::optional<double> lane_offset(const Lane& mic, const Lane& system, double from, double to) {
    std::vector<double> offsets;
    for (double m : mic.onsets) {
        if (m < from || m > to) continue;
        for (double s : system.onsets)
            if (s >= m - kPeriod / 2 && s < m + kPeriod / 2) offsets.push_back(s - m);
    }
    if (offsets.empty()) return std::nullopt;
    std::nth_element(offsets.begin(), offsets.begin() + std::ptrdiff_t(offsets.size() / 2), offsets.end());
    return offsets[offsets.size() / 2];
}

}  // namespace tavelo::recording::testing
