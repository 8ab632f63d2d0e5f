#include "tests/recording/click_reading.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>

namespace tavelo::recording::testing {
namespace fs = std::filesystem;

namespace {
constexpr double kRate = 48000;
constexpr double kClickLength = 0.020;
// Clicks fitted against the train before the rest are read: enough that only the true start fits all.
constexpr std::size_t kFitClicks = 6;

template <class T>
void put(std::ofstream& out, T value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

// The index of the click nearest to `t` in the train, and how far it is.
std::pair<int, double> nearest(const std::vector<double>& times, double t) {
    const auto at = std::lower_bound(times.begin(), times.end(), t);
    int best = -1;
    double distance = 1e9;
    for (auto it : {at, at - 1})
        if (it >= times.begin() && it < times.end() && std::fabs(*it - t) < distance) {
            distance = std::fabs(*it - t);
            best = int(it - times.begin());
        }
    return {best, distance};
}
}  // namespace

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
    return values[values.size() / 2];
}

std::vector<double> click_times(int seconds) {
    std::vector<double> times;
    std::uint32_t state = 12345;
    for (double t = 0; t < seconds;) {
        times.push_back(t);
        state = state * 1664525u + 1013904223u;  // the same intervals every time
        t += 0.3 + 0.4 * double(state >> 8) / double(1u << 24);
    }
    return times;
}

std::vector<float> click_samples(double hz, int seconds) {
    std::vector<float> samples(std::size_t(seconds * kRate), 0.0f);
    for (double t : click_times(seconds))
        for (std::size_t i = 0; i < std::size_t(kClickLength * kRate); ++i) {
            const std::size_t at = std::size_t(std::llround(t * kRate)) + i;
            if (at < samples.size())
                samples[at] = float(16000.0 / 32768.0 * std::sin(2 * M_PI * hz * double(i) / kRate));
        }
    return samples;
}

bool write_clicks(const fs::path& wav, double hz, int seconds) {
    std::vector<std::int16_t> samples;
    for (float x : click_samples(hz, seconds)) samples.push_back(std::int16_t(double(x) * 32768.0));
    const std::size_t frames = samples.size();
    std::ofstream out(wav, std::ios::binary);
    const auto bytes = std::uint32_t(frames * 2);
    out.write("RIFF", 4);
    put(out, std::uint32_t(36 + bytes));
    out.write("WAVEfmt ", 8);
    put(out, std::uint32_t(16));
    put(out, std::uint16_t(1));  // PCM
    put(out, std::uint16_t(1));  // mono
    put(out, std::uint32_t(kRate));
    put(out, std::uint32_t(kRate * 2));
    put(out, std::uint16_t(2));
    put(out, std::uint16_t(16));
    out.write("data", 4);
    put(out, bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(bytes));
    return bool(out);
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
    // The bar is a fifth of a usual click's level, the median of their loudest frames, not of the loudest
    // click: a reopened microphone's fresh normaliser whose first reading rests on a sliver of a click
    // lifts that click or the next to the limiter, five times the others' level, and a fifth of that is
    // theirs.
    std::vector<double> peaks;
    for (std::size_t i = 0; i < level.size(); ++i) {
        if (level[i] <= loudest / 10) continue;
        if (i == 0 || level[i - 1] <= loudest / 10) peaks.push_back(0);
        peaks.back() = std::max(peaks.back(), level[i]);
    }
    const double bar = (peaks.empty() ? loudest : median(peaks)) / 5;
    std::vector<double> onsets;
    std::size_t quiet = 1000;
    for (std::size_t i = 0; i < level.size(); ++i) {
        if (level[i] > bar && quiet >= 80) onsets.push_back(double(i * kFrame) / kRate);
        quiet = level[i] > bar ? 0 : quiet + 1;
    }
    return onsets;
}

Lane read_lane(const std::vector<float>& samples, double hz, double from, double to) {
    Lane lane;
    for (double t : click_onsets(samples, hz))
        if (t >= from && t <= to) lane.onsets.push_back(t);
    if (lane.onsets.empty()) return lane;
    const double length = double(samples.size()) / kRate;
    const auto times = click_times(int(std::ceil(length)) + 600);
    // The train's start where most of the first clicks fall on clicks of the train, and of those starts the
    // one they fall closest to: another stretch of the train often takes a few clicks within the match too,
    // each some tens of ms off it.
    const std::size_t fitted = std::min(kFitClicks, lane.onsets.size());
    std::size_t best_fits = 0;
    double best_spread = 0;
    for (double t : times) {
        const double at = lane.onsets[0] - t;
        std::size_t fits = 0;
        double spread = 0;
        for (std::size_t j = 0; j < fitted; ++j) {
            const double d = nearest(times, lane.onsets[j] - at).second;
            if (d > kClickMatch) continue;
            ++fits;
            spread += d * d;
        }
        if (fits > best_fits || (fits == best_fits && spread < best_spread)) {
            best_fits = fits;
            best_spread = spread;
            lane.train_at = at;
        }
    }
    // Then laid where those clicks agree best.
    std::vector<double> starts;
    for (std::size_t j = 0; j < fitted; ++j) {
        const auto [k, d] = nearest(times, lane.onsets[j] - lane.train_at);
        if (d <= kClickMatch) starts.push_back(lane.onsets[j] - times[std::size_t(k)]);
    }
    if (!starts.empty()) lane.train_at = median(starts);
    int last = -1;
    for (double t : lane.onsets) {
        const auto [k, d] = nearest(times, t - lane.train_at);
        const bool match = d <= kClickMatch;
        lane.clicks.push_back(match ? k : -1);
        lane.errors.push_back(match ? t - lane.train_at - times[std::size_t(k)] : d);
        if (match && last >= 0 && k > last + 1)
            lane.longest_gap =
                std::max(lane.longest_gap, times[std::size_t(k)] - times[std::size_t(last + 1)]);
        if (match) last = k;
    }
    return lane;
}

double worst(const std::vector<double>& errors) {
    double most = 0;
    for (double e : errors) most = std::max(most, std::fabs(e));
    return most;
}

std::vector<ClickPair> click_pairs(const Lane& mic, const Lane& system) {
    std::vector<ClickPair> pairs;
    for (std::size_t i = 0; i < mic.onsets.size(); ++i) {
        if (mic.clicks[i] < 0) continue;
        for (std::size_t j = 0; j < system.onsets.size(); ++j)
            if (system.clicks[j] == mic.clicks[i])
                pairs.push_back({mic.onsets[i], system.onsets[j] - mic.onsets[i]});
    }
    return pairs;
}

std::optional<double> lane_offset(const Lane& mic, const Lane& system, double from, double to) {
    std::vector<double> offsets;
    for (const auto& pair : click_pairs(mic, system))
        if (pair.at >= from && pair.at <= to) offsets.push_back(pair.offset);
    if (offsets.empty()) return std::nullopt;
    return median(offsets);
}

}  // namespace tavelo::recording::testing
