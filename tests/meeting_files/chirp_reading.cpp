/*
 * Makes a test chirp and reads back from recorded samples how much of it was lost or pushed apart.
 * chirp_leads() cuts the samples into blocks and turns each block's frequency into an offset in
 * seconds; read_chirp() smooths these offsets and adds up their jumps, upward and downward apart.
 */
#include "chirp_reading.h"

#include <algorithm>
#include <cmath>

namespace tavelo::pipeline_test {
namespace {

// The range must not be empty, as the sum is divided by its length.
double block_rms(const std::vector<float>& samples, std::size_t begin, std::size_t end) {
    double sum = 0;
    for (std::size_t i = begin; i < end; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(end - begin));
}

}  // namespace

std::vector<float> chirp_samples(std::size_t first, std::size_t count, float amplitude) {
    std::vector<float> out(count);
    for (std::size_t k = 0; k < count; ++k) {
        // Time counts from the chirp's start, not from this call, so pieces made with consecutive
        // `first` values join without a break.
        const double t = double(first + k) / kChirpRate;
        out[k] =
            amplitude * float(std::sin(2 * M_PI * (kChirpStartHz * t + kChirpRisePerSecond / 2 * t * t)));
    }
    return out;
}

std::vector<std::optional<double>> chirp_leads(const std::vector<float>& samples) {
    const auto block = static_cast<std::size_t>(kChirpBlockSeconds * kChirpRate);
    std::vector<std::optional<double>> leads;
    // A block is 0.2 · 48000 = 9600 samples; a shorter rest at the end gets no entry.
    for (std::size_t start = 0; start + block <= samples.size(); start += block) {
        leads.emplace_back();
        if (block_rms(samples, start, start + block) < kChirpSilentRms) continue;
        double first = -1, last = -1;
        int crossings = 0;
        for (std::size_t i = start + 1; i < start + block; ++i) {
            if (samples[i - 1] >= 0 || samples[i] < 0) continue;
            // Places the crossing between two samples by a straight line: -0.25 and 0.75 give 0.25
            // of a sample after the first.
            const double at = double(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
        if (crossings < 2) continue;
        // N crossings enclose N - 1 periods. A mean of 344 Hz around file time 1.1 s gives (344 -
        // 300) / 40 - 1.1 = 0, so nothing has moved.
        const double frequency = (crossings - 1) * kChirpRate / (last - first);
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
    for (auto i = static_cast<std::size_t>(from_seconds / kChirpBlockSeconds); i < to; ++i) {
        ++reading.blocks;
        // Silent blocks are counted but left out of `read`, so the leads on both sides of a gap
        // become neighbours and the jump across it still counts.
        if (leads[i])
            read.push_back(*leads[i]);
        else
            ++reading.silent;
    }
    // Medians are taken from `read` and stored in a copy, so a smoothed value never feeds the
    // next. For 0, 9, 0.1 the result is 0.1. The first and last leads stay as read.
    std::vector<double> steady(read);
    for (std::size_t i = 1; i + 1 < read.size(); ++i)
        steady[i] =
            std::max(std::min(read[i - 1], read[i]), std::min(std::max(read[i - 1], read[i]), read[i + 1]));
    for (std::size_t i = 1; i < steady.size(); ++i) {
        const double step = steady[i] - steady[i - 1];
        if (step >= kNoise) reading.missing += step;
        if (step <= -kNoise) reading.inserted -= step;
    }
    return reading;
}

}  // namespace tavelo::pipeline_test
