#include "audio/recording/sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>
#include <immintrin.h>

namespace tavelo::audio {
namespace {

using DotFn = float (*)(const float*, const float*, std::size_t);

float dot_scalar(const float* a, const float* b, std::size_t n) {
    float acc[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (std::size_t k = 0; k < 8; ++k) acc[k] += a[i + k] * b[i + k];
    for (; i < n; ++i) acc[0] += a[i] * b[i];
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

// The filter lengths are multiples of 8, so the vector loop has no tail.
__attribute__((target("avx2,fma"))) float dot_avx2(const float* a, const float* b, std::size_t n) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
    }
    for (; i + 8 <= n; i += 8) s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    __m256 s = _mm256_add_ps(s0, s1);
    __m128 h = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
    h = _mm_add_ps(h, _mm_movehl_ps(h, h));
    h = _mm_add_ss(h, _mm_movehdup_ps(h));
    float total = _mm_cvtss_f32(h);
    for (; i < n; ++i) total += a[i] * b[i];
    return total;
}

DotFn pick_dot() {
    __builtin_cpu_init();
    return (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) ? dot_avx2 : dot_scalar;
}

const DotFn kDot = pick_dot();

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// Blackman-Harris, squared.
std::vector<double> make_window(std::size_t points) {
    constexpr double a = 0.35875, b = 0.48829, c = 0.14128, d = 0.01168;
    const double two_pi = 2.0 * std::numbers::pi;
    const double n = static_cast<double>(points);
    std::vector<double> window(points);
    for (std::size_t i = 0; i < points; ++i) {
        const double x = static_cast<double>(i);
        const double w = a - b * std::cos(two_pi * x / n) + c * std::cos(2 * two_pi * x / n) -
                         d * std::cos(3 * two_pi * x / n);
        window[i] = w * w;
    }
    return window;
}

// `factor` rows of `len` taps; row s serves the output times with sub-position s between two input frames.
std::vector<float> make_sincs(std::size_t len, std::size_t factor, double f_cutoff) {
    const std::size_t total = len * factor;
    const auto window = make_window(total);
    std::vector<double> y(total);
    double sum = 0;
    const double centre = static_cast<double>(total / 2);
    for (std::size_t x = 0; x < total; ++x) {
        y[x] = window[x] * sinc((static_cast<double>(x) - centre) * f_cutoff / static_cast<double>(factor));
        sum += y[x];
    }
    sum /= static_cast<double>(factor);
    std::vector<float> sincs(total);
    for (std::size_t p = 0; p < len; ++p)
        for (std::size_t n = 0; n < factor; ++n) sincs[(factor - n - 1) * len + p] = static_cast<float>(y[factor * p + n] / sum);
    return sincs;
}

struct TimePoint {
    std::ptrdiff_t index;
    std::ptrdiff_t subindex;
};

TimePoint split(std::ptrdiff_t position, std::ptrdiff_t factor) {
    std::ptrdiff_t index = position / factor;
    std::ptrdiff_t subindex = position % factor;
    if (subindex < 0) {
        subindex += factor;
        index -= 1;
    }
    return {index, subindex};
}

float interp_linear(float x, const float (&y)[2]) { return y[0] + x * (y[1] - y[0]); }

float interp_cubic(float x, const float (&y)[4]) {
    const float a0 = y[1];
    const float a1 = -1.0f / 3.0f * y[0] - 0.5f * y[1] + y[2] - 1.0f / 6.0f * y[3];
    const float a2 = 0.5f * (y[0] + y[2]) - y[1];
    const float a3 = 0.5f * (y[1] - y[2]) + 1.0f / 6.0f * (y[3] - y[0]);
    const float x2 = x * x;
    return a0 + a1 * x + a2 * x2 + a3 * x2 * x;
}

}  // namespace

Result<SincResampler> SincResampler::create(double ratio, double max_relative_ratio, const SincParameters& parameters,
                                            std::size_t chunk_size) {
    if (!std::isfinite(ratio) || ratio <= 0.0) return make_error(fmt::format("Invalid resample ratio: {}", ratio));
    if (!std::isfinite(max_relative_ratio) || max_relative_ratio < 1.0)
        return make_error(fmt::format("Invalid maximum relative ratio: {}", max_relative_ratio));
    if (chunk_size == 0) return make_error("Chunk size must be greater than zero");
    if (parameters.sinc_len == 0 || parameters.oversampling_factor == 0)
        return make_error("Sinc length and oversampling factor must be greater than zero");

    SincResampler r;
    r.ratio_ = ratio;
    r.chunk_size_ = chunk_size;
    r.sinc_len_ = 8 * ((parameters.sinc_len + 7) / 8);
    r.factor_ = parameters.oversampling_factor;
    r.interpolation_ = parameters.interpolation;
    const double cutoff = ratio >= 1.0 ? parameters.f_cutoff : parameters.f_cutoff * ratio;
    r.sincs_ = make_sincs(r.sinc_len_, r.factor_, cutoff);
    r.buffer_.assign(chunk_size + 2 * r.sinc_len_, 0.0f);
    r.last_index_ = -static_cast<double>(r.sinc_len_ / 2);
    return r;
}

float SincResampler::interpolated(std::size_t buffer_index, std::size_t subindex) const {
    return kDot(buffer_.data() + buffer_index, sincs_.data() + subindex * sinc_len_, sinc_len_);
}

Result<void> SincResampler::process(std::span<const float> input, std::vector<float>& out) {
    if (input.size() != chunk_size_)
        return make_error(fmt::format("Wrong number of frames: expected {}, got {}", chunk_size_, input.size()));

    const auto len = static_cast<std::ptrdiff_t>(sinc_len_);
    const auto factor = static_cast<std::ptrdiff_t>(factor_);
    const double t_ratio = 1.0 / ratio_;
    const double end_index = static_cast<double>(static_cast<std::ptrdiff_t>(chunk_size_) - (len + 1) -
                                                 static_cast<std::ptrdiff_t>(std::ceil(t_ratio)));

    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(chunk_size_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(chunk_size_) + 2 * len, buffer_.begin());
    std::copy(input.begin(), input.end(), buffer_.begin() + 2 * len);

    double idx = last_index_;
    const double f = static_cast<double>(factor);
    if (interpolation_ == SincInterpolation::Cubic) {
        float points[4];
        while (idx < end_index) {
            idx += t_ratio;
            const double scaled = idx * f;
            const auto start = static_cast<std::ptrdiff_t>(std::floor(scaled)) - 1;
            const auto frac = static_cast<float>(scaled - std::floor(scaled));
            for (std::ptrdiff_t k = 0; k < 4; ++k) {
                const TimePoint t = split(start + k, factor);
                points[k] = interpolated(static_cast<std::size_t>(t.index + 2 * len), static_cast<std::size_t>(t.subindex));
            }
            out.push_back(interp_cubic(frac, points));
        }
    } else {
        float points[2];
        while (idx < end_index) {
            idx += t_ratio;
            const double scaled = idx * f;
            const auto base = static_cast<std::ptrdiff_t>(std::floor(scaled));
            const auto frac = static_cast<float>(scaled - std::floor(scaled));
            for (std::ptrdiff_t k = 0; k < 2; ++k) {
                const TimePoint t = split(base + k, factor);
                points[k] = interpolated(static_cast<std::size_t>(t.index + 2 * len), static_cast<std::size_t>(t.subindex));
            }
            out.push_back(interp_linear(frac, points));
        }
    }
    last_index_ = idx - static_cast<double>(chunk_size_);
    return ok_result();
}

}  // namespace tavelo::audio
