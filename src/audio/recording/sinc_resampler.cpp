/*
 * Converts fixed-size chunks of samples to another rate by sliding a windowed sinc filter over
 * them. create() builds an oversampled filter table and, if per-phase kernels are asked for and
 * the step between outputs is a small enough fraction, blends the table into one finished kernel
 * per phase. process() moves the last input frames to the front of the buffer as history, adds the
 * new chunk, then either walks those kernels or interpolates between table rows for each output.
 * Both ways keep the position of the last output between calls, so chunks must arrive in stream
 * order.
 */
#include "audio/recording/sinc_resampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include <fmt/format.h>
#include <immintrin.h>

using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;

namespace tavelo::audio {
namespace {

// Σ buf[j] · Σ_k w[k] · rows[k·len + j] for `count` consecutive table rows (1 to 4): the interpolation
// between table points is folded into the filter, so the input is read once per output sample.
using WeightedDotFn = float (*)(const float* buf, const float* rows, std::size_t len, const float* w,
                                std::size_t count);

float weighted_dot_scalar(const float* buf, const float* rows, std::size_t len, const float* w,
                          std::size_t count) {
    // Eight partial sums, one per index modulo 8, let the compiler use vector registers without
    // reordering float additions, which it may not do by itself under strict float rules.
    float acc[8] = {};
    for (std::size_t i = 0; i < len; ++i) {
        float kernel = 0.0f;
        for (std::size_t k = 0; k < count; ++k) kernel += w[k] * rows[k * len + i];
        acc[i % 8] += buf[i] * kernel;
    }
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

template <std::size_t N>
__attribute__((target("avx2,fma"))) inline __m256 kernel_at(const float* rows, std::size_t len,
                                                            const __m256* w, std::size_t i) {
    // Blends eight taps starting at i from N rows that lie len floats apart. N is a template
    // argument, so rows beyond the count are neither read nor tested for at run time.
    __m256 k = _mm256_mul_ps(w[0], _mm256_loadu_ps(rows + i));
    if constexpr (N > 1) k = _mm256_fmadd_ps(w[1], _mm256_loadu_ps(rows + len + i), k);
    if constexpr (N > 2) k = _mm256_fmadd_ps(w[2], _mm256_loadu_ps(rows + 2 * len + i), k);
    if constexpr (N > 3) k = _mm256_fmadd_ps(w[3], _mm256_loadu_ps(rows + 3 * len + i), k);
    return k;
}

// The filter lengths are multiples of 32 (256, 384, 512).
template <std::size_t N>
__attribute__((target("avx2,fma"))) float weighted_dot_avx2_n(const float* buf, const float* rows,
                                                              std::size_t len, const float* weights) {
    __m256 w[N];
    for (std::size_t k = 0; k < N; ++k) w[k] = _mm256_set1_ps(weights[k]);
    // Four independent sums keep each multiply-add from waiting for the result of the one just
    // before it.
    __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
    std::size_t i = 0;
    for (; i + 32 <= len; i += 32) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(buf + i), kernel_at<N>(rows, len, w, i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(buf + i + 8), kernel_at<N>(rows, len, w, i + 8), s1);
        s2 = _mm256_fmadd_ps(_mm256_loadu_ps(buf + i + 16), kernel_at<N>(rows, len, w, i + 16), s2);
        s3 = _mm256_fmadd_ps(_mm256_loadu_ps(buf + i + 24), kernel_at<N>(rows, len, w, i + 24), s3);
    }
    // create() rounds the filter length to a multiple of 8, not 32: a length of 264 takes eight
    // rounds above and one here.
    for (; i + 8 <= len; i += 8)
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(buf + i), kernel_at<N>(rows, len, w, i), s0);
    const __m256 sum = _mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3));
    // Folds eight lanes to four, then two, then one.
    __m128 h = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
    h = _mm_add_ps(h, _mm_movehl_ps(h, h));
    h = _mm_add_ss(h, _mm_movehdup_ps(h));
    float total = _mm_cvtss_f32(h);
    for (; i < len; ++i) {
        float kernel = 0.0f;
        for (std::size_t k = 0; k < N; ++k) kernel += weights[k] * rows[k * len + i];
        total += buf[i] * kernel;
    }
    return total;
}

float weighted_dot_avx2(const float* buf, const float* rows, std::size_t len, const float* w,
                        std::size_t count) {
    // The count becomes a template argument here, outside the loop over the taps. Callers pass 1
    // to 4, so the default case stands for 4.
    switch (count) {
        case 1: return weighted_dot_avx2_n<1>(buf, rows, len, w);
        case 2: return weighted_dot_avx2_n<2>(buf, rows, len, w);
        case 3: return weighted_dot_avx2_n<3>(buf, rows, len, w);
        default: return weighted_dot_avx2_n<4>(buf, rows, len, w);
    }
}

bool has_avx2_fma() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

// Must stay above kWeightedDot: both are set at start-up in the order they are written, and the
// choice of function reads this flag.
const bool kHasAvx2Fma = has_avx2_fma();
const WeightedDotFn kWeightedDot = kHasAvx2Fma ? weighted_dot_avx2 : weighted_dot_scalar;

// Σ buf[j] · kernel[j] over `taps` taps.
inline float dot_scalar(const float* buf, const float* kernel, std::size_t taps) {
    float acc[8] = {};
    for (std::size_t i = 0; i < taps; ++i) acc[i % 8] += buf[i] * kernel[i];
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

__attribute__((target("avx2,fma"))) inline float dot_avx2(const float* buf, const float* kernel,
                                                          std::size_t taps) {
    __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
    std::size_t i = 0;
    for (; i + 32 <= taps; i += 32) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(buf + i), _mm256_loadu_ps(kernel + i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(buf + i + 8), _mm256_loadu_ps(kernel + i + 8), s1);
        s2 = _mm256_fmadd_ps(_mm256_loadu_ps(buf + i + 16), _mm256_loadu_ps(kernel + i + 16), s2);
        s3 = _mm256_fmadd_ps(_mm256_loadu_ps(buf + i + 24), _mm256_loadu_ps(kernel + i + 24), s3);
    }
    for (; i + 8 <= taps; i += 8)
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(buf + i), _mm256_loadu_ps(kernel + i), s0);
    const __m256 sum = _mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3));
    __m128 h = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
    h = _mm_add_ps(h, _mm_movehl_ps(h, h));
    h = _mm_add_ss(h, _mm_movehdup_ps(h));
    float total = _mm_cvtss_f32(h);
    // Phase kernels can have a tap count that is not a multiple of 8, such as 257, so this tail
    // does run for them.
    for (; i < taps; ++i) total += buf[i] * kernel[i];
    return total;
}

// The walk over output points on the exact-fraction path: `frame` + `phase` / period is the input
// position of the next point, which advances by whole_step + part_step / period frames.
struct PhaseWalk {
    // The frame plus a phase's start may be negative; it then reads the history in front of the
    // chunk.
    const float* frames;  // frame 0 of the current block, history before it
    const float* kernels;
    std::size_t stride;
    const std::ptrdiff_t* start;
    const std::size_t* taps;
    std::size_t period;
    std::ptrdiff_t whole_step;
    std::size_t part_step;
    std::ptrdiff_t frame;
    std::size_t phase;
};

template <typename Dot>
inline void walk_phases(PhaseWalk& w, float* out, std::size_t count, Dot dot) {
    for (std::size_t n = 0; n < count; ++n) {
        // The position moves before the output is computed, so after the loop it rests on the last
        // point made, which is where the next call has to go on from.
        w.frame += w.whole_step;
        w.phase += w.part_step;
        // One subtraction is enough, as phase and part_step are both below the period. From 44100
        // to 48000 Hz the period is 160 and the step 147: phase 147 goes to 294, which becomes 134
        // in the next frame.
        if (w.phase >= w.period) {
            w.phase -= w.period;
            ++w.frame;
        }
        out[n] = dot(w.frames + w.frame + w.start[w.phase], w.kernels + w.phase * w.stride, w.taps[w.phase]);
    }
}

void walk_phases_scalar(PhaseWalk& w, float* out, std::size_t count) {
    walk_phases(w, out, count, dot_scalar);
}

// flatten inlines the walk and dot_avx2 into this function, so the whole loop is compiled for AVX2
// instead of making a call for each output.
__attribute__((target("avx2,fma"), flatten)) void walk_phases_avx2(PhaseWalk& w, float* out,
                                                                   std::size_t count) {
    walk_phases(w, out, count, dot_avx2);
}

// Smallest q ≤ kMaxPeriod with t_ratio × q an integer p (to 1e-9): {q, p}, or {0, 0} when there is none.
constexpr std::size_t kMaxPeriod = 1000;
std::pair<std::size_t, std::size_t> find_period(double t_ratio) {
    // Counting up finds the shortest period, hence the fewest kernels. For 44100 to 48000 Hz,
    // t_ratio is 0.91875 and the first hit is q = 160 with p = 147.
    for (std::size_t q = 1; q <= kMaxPeriod; ++q) {
        const double scaled = t_ratio * static_cast<double>(q);
        const double p = std::round(scaled);
        if (p >= 1.0 && std::fabs(scaled - p) < 1e-9) return {q, static_cast<std::size_t>(p)};
    }
    return {0, 0};
}

double sinc(double x) {
    // The limit at zero; the division below would give 0 / 0.
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// Blackman-Harris, squared.
std::vector<double> make_window(std::size_t points) {
    constexpr double a = 0.35875, b = 0.48829, c = 0.14128, d = 0.01168;
    const double two_pi = 2.0 * std::numbers::pi;
    // Dividing by the number of points, not by one less, puts the window's peak of 1 at index
    // points / 2, the same index as the sinc's centre in make_sincs().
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
    // The integer half is meant: the kernel's centre tap.
    const double centre = static_cast<double>(total / 2);  // NOLINT(bugprone-integer-division)
    for (std::size_t x = 0; x < total; ++x) {
        y[x] = window[x] * sinc((static_cast<double>(x) - centre) * f_cutoff / static_cast<double>(factor));
        sum += y[x];
    }
    // The sum covers all rows, so its share per row scales each row to add up to about 1, and a
    // constant input keeps its level.
    sum /= static_cast<double>(factor);
    std::vector<float> sincs(total);
    // Rows are filled in reverse: with a factor of 4, n = 3 goes to row 0 and n = 0 to row 3. Each
    // further row thus has its peak a quarter of a frame later in the input, matching a later
    // output time.
    for (std::size_t p = 0; p < len; ++p)
        for (std::size_t n = 0; n < factor; ++n)
            sincs[(factor - n - 1) * len + p] = static_cast<float>(y[factor * p + n] / sum);
    return sincs;
}

struct TimePoint {
    std::ptrdiff_t index;
    std::ptrdiff_t subindex;
};

TimePoint split(std::ptrdiff_t position, std::ptrdiff_t factor) {
    std::ptrdiff_t index = position / factor;
    std::ptrdiff_t subindex = position % factor;
    // C++ division rounds towards zero, but positions before frame 0 need rounding down: position
    // -1 with a factor of 4 becomes index -1, subindex 3.
    if (subindex < 0) {
        subindex += factor;
        index -= 1;
    }
    return {index, subindex};
}

// Cubic interpolation through four table points, written as weights of the points.
void cubic_weights(float x, float (&w)[4]) {
    const float x2 = x * x, x3 = x2 * x;
    // The points sit at -1, 0, 1 and 2, with x between the middle two. At x = 0 the weights are 0,
    // 1, 0, 0; at x = 0.5 they are -0.0625, 0.5625, 0.5625, -0.0625. They add up to 1, so the
    // level is kept.
    w[0] = -x / 3.0f + 0.5f * x2 - x3 / 6.0f;
    w[1] = 1.0f - 0.5f * x - x2 + 0.5f * x3;
    w[2] = x + 0.5f * x2 - 0.5f * x3;
    w[3] = -x / 6.0f + x3 / 6.0f;
}

}  // namespace

Result<SincResampler> SincResampler::create(double ratio, double max_relative_ratio,
                                            const SincParameters& parameters, std::size_t chunk_size,
                                            SincKernels kernels) {
    if (!std::isfinite(ratio) || ratio <= 0.0)
        return make_error(fmt::format("Invalid resample ratio: {}", ratio));
    if (!std::isfinite(max_relative_ratio) || max_relative_ratio < 1.0)
        return make_error(fmt::format("Invalid maximum relative ratio: {}", max_relative_ratio));
    if (chunk_size == 0) return make_error("Chunk size must be greater than zero");
    if (parameters.sinc_len == 0 || parameters.oversampling_factor == 0)
        return make_error("Sinc length and oversampling factor must be greater than zero");

    SincResampler r;
    r.ratio_ = ratio;
    r.chunk_size_ = chunk_size;
    // Rounded up to a multiple of 8, the width of a vector register: 250 becomes 256.
    r.sinc_len_ = 8 * ((parameters.sinc_len + 7) / 8);
    r.factor_ = parameters.oversampling_factor;
    r.interpolation_ = parameters.interpolation;
    // When the rate goes down, the cutoff falls with it, so that content above the output's half
    // rate is filtered out instead of folding back. A ratio of 0.5 halves the cutoff.
    const double cutoff = ratio >= 1.0 ? parameters.f_cutoff : parameters.f_cutoff * ratio;
    r.sincs_ = make_sincs(r.sinc_len_, r.factor_, cutoff);
    // Two filter lengths of history come before the chunk; they start as zeros, so the stream
    // begins as if after silence.
    r.buffer_.assign(chunk_size + 2 * r.sinc_len_, 0.0f);
    // The integer half is meant: the first output sits half a kernel in.
    r.last_index_ = -static_cast<double>(r.sinc_len_ / 2);  // NOLINT(bugprone-integer-division)
    if (kernels == SincKernels::PerPhase) {
        const auto [period, step] = find_period(1.0 / ratio);
        // process() chooses its path by period_, which is set in this call. A ratio without a
        // small fraction is therefore left to interpolation.
        if (period != 0) r.build_phase_kernels(period, step);
    }
    return r;
}

void SincResampler::interpolation_weights(double frac, float (&weights)[4]) const {
    const auto x = static_cast<float>(frac);
    if (interpolation_ == SincInterpolation::Cubic) {
        cubic_weights(x, weights);
    } else {
        // Linear interpolation leaves the last two weights unset, so its callers must use a count
        // of 2.
        weights[0] = 1.0f - x;
        weights[1] = x;
    }
}

void SincResampler::build_phase_kernels(std::size_t period, std::size_t step) {
    const auto factor = static_cast<std::ptrdiff_t>(factor_);
    const auto q = static_cast<std::ptrdiff_t>(period);
    const bool cubic = interpolation_ == SincInterpolation::Cubic;
    const std::size_t count = cubic ? 4 : 2;

    // Phase r sits r / q of a frame past its input frame, so at sub-position r·factor / q on the table.
    // Its table rows, with the frame (0, or ±1 where the rows wrap) each one starts at.
    struct Row {
        std::ptrdiff_t frame;
        std::size_t row;
        float weight;
    };
    std::vector<std::array<Row, 4>> rows(period);
    phase_start_.assign(period, 0);
    phase_taps_.assign(period, 0);
    std::size_t widest = 0;
    for (std::ptrdiff_t r = 0; r < q; ++r) {
        // Whole-number arithmetic keeps the split exact. With a factor of 256 and a period of 160,
        // phase 1 falls on row 1 with 96 / 160 = 0.6 of the way to row 2.
        const std::ptrdiff_t subindex = r * factor / q;
        float weights[4];
        interpolation_weights(static_cast<double>(r * factor - subindex * q) / static_cast<double>(q),
                              weights);
        // Cubic interpolation also needs the row before. For phase 0 that is position -1, which
        // wraps to the last row, one frame earlier.
        const std::ptrdiff_t first = cubic ? subindex - 1 : subindex;
        for (std::size_t k = 0; k < count; ++k) {
            const TimePoint t = split(first + static_cast<std::ptrdiff_t>(k), factor);
            rows[r][k] = {t.index, static_cast<std::size_t>(t.subindex), weights[k]};
        }
        // Rows are in time order, so the first starts earliest and the last latest.
        phase_start_[r] = rows[r][0].frame;
        // Rows that start at different frames make the blended kernel longer: for a cubic phase 0
        // starting at frame -1 and ending at frame 0, 256 taps become 257.
        phase_taps_[r] = sinc_len_ + static_cast<std::size_t>(rows[r][count - 1].frame - rows[r][0].frame);
        widest = std::max(widest, phase_taps_[r]);
    }

    period_ = period;
    step_ = step;
    // All kernels share the widest one's stride, rounded up to 8, so a phase's kernel is found by
    // one multiplication; the unused places stay zero.
    kernel_stride_ = 8 * ((widest + 7) / 8);
    phase_kernels_.assign(period * kernel_stride_, 0.0f);
    std::vector<double> kernel(kernel_stride_);
    for (std::size_t r = 0; r < period; ++r) {
        std::fill(kernel.begin(), kernel.end(), 0.0);
        for (std::size_t k = 0; k < count; ++k) {
            const Row& row = rows[r][k];
            const float* taps = sincs_.data() + row.row * sinc_len_;
            // Each row is shifted by its own starting frame, so that taps meant for the same input
            // frame add up in the same place.
            double* into = kernel.data() + (row.frame - phase_start_[r]);
            for (std::size_t j = 0; j < sinc_len_; ++j) into[j] += double(row.weight) * double(taps[j]);
        }
        std::copy(kernel.begin(), kernel.end(),
                  phase_kernels_.begin() + static_cast<std::ptrdiff_t>(r * kernel_stride_));
    }
    // Counted in 1 / period of a frame, the same start that last_index_ holds in frames. Integers
    // keep rounding errors from building up over a long stream.
    position_ = -static_cast<std::int64_t>(sinc_len_ / 2) * static_cast<std::int64_t>(period);
}

float SincResampler::interpolated(std::ptrdiff_t first_position, const float* weights,
                                  std::size_t count) const {
    // Consecutive table positions share an input index until the sub-position wraps to the next one.
    float total = 0.0f;
    const auto factor = static_cast<std::ptrdiff_t>(factor_);
    const auto history = static_cast<std::ptrdiff_t>(2 * sinc_len_);
    std::size_t k = 0;
    while (k < count) {
        const TimePoint t = split(first_position + static_cast<std::ptrdiff_t>(k), factor);
        // At position 254 with a factor of 256, four points split into rows 254 and 255 at one
        // input index, then rows 0 and 1 at the next.
        const std::size_t run = std::min(count - k, static_cast<std::size_t>(factor - t.subindex));
        // Index 0 is the first frame of the current chunk, which lies behind the history in the
        // buffer.
        total += kWeightedDot(buffer_.data() + (t.index + history), sincs_.data() + t.subindex * sinc_len_,
                              sinc_len_, weights + k, run);
        k += run;
    }
    return total;
}

Result<void> SincResampler::process(std::span<const float> input, std::vector<float>& out) {
    // Checked before anything is changed, so a refused chunk leaves the stream's state as it was.
    if (input.size() != chunk_size_)
        return make_error(
            fmt::format("Wrong number of frames: expected {}, got {}", chunk_size_, input.size()));

    const auto len = static_cast<std::ptrdiff_t>(sinc_len_);
    // Has to come before the new chunk overwrites the end of the buffer. The ranges overlap when
    // the chunk is shorter than the history, which a forward copy to a lower address allows.
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(chunk_size_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(chunk_size_) + 2 * len, buffer_.begin());
    std::copy(input.begin(), input.end(), buffer_.begin() + 2 * len);

    if (period_ != 0)
        process_phases(out);
    else
        process_interpolated(out);
    return ok_result();
}

void SincResampler::process_interpolated(std::vector<float>& out) {
    const auto len = static_cast<std::ptrdiff_t>(sinc_len_);
    const auto factor = static_cast<std::ptrdiff_t>(factor_);
    const double t_ratio = 1.0 / ratio_;
    // The loop tests the position before stepping, so the limit leaves room for one step, the
    // filter length and a frame for rows that wrap. Points beyond it wait for the next chunk.
    const double end_index = static_cast<double>(static_cast<std::ptrdiff_t>(chunk_size_) - (len + 1) -
                                                 static_cast<std::ptrdiff_t>(std::ceil(t_ratio)));
    double idx = last_index_;
    const double f = static_cast<double>(factor);
    const bool cubic = interpolation_ == SincInterpolation::Cubic;
    float weights[4];
    while (idx < end_index) {
        idx += t_ratio;
        const double scaled = idx * f;
        const auto base = static_cast<std::ptrdiff_t>(std::floor(scaled));
        interpolation_weights(scaled - std::floor(scaled), weights);
        out.push_back(cubic ? interpolated(base - 1, weights, 4) : interpolated(base, weights, 2));
    }
    // The next call shifts the buffer by one chunk, so the position is restated from that chunk's
    // start and is usually negative.
    last_index_ = idx - static_cast<double>(chunk_size_);
}

void SincResampler::process_phases(std::vector<float>& out) {
    const auto q = static_cast<std::int64_t>(period_);
    const auto p = static_cast<std::int64_t>(step_);
    const auto chunk = static_cast<std::int64_t>(chunk_size_);
    const auto len = static_cast<std::int64_t>(sinc_len_);
    const auto longest_step = static_cast<std::int64_t>(std::ceil(1.0 / ratio_));
    // The same limit as in process_interpolated(), in units of 1 / period of a frame.
    const std::int64_t end = (chunk - (len + 1) - longest_step) * q;
    // Points are taken while the position before the step is short of the end.
    const std::size_t count = position_ < end ? static_cast<std::size_t>((end - position_ + p - 1) / p) : 0;

    std::int64_t frame = position_ / q;
    std::int64_t phase = position_ % q;
    // Rounds down for positions in the history: with a period of 160, position -100 becomes frame
    // -1, phase 60. The walk needs a phase from 0 to period - 1 to index its tables.
    if (phase < 0) {
        phase += q;
        frame -= 1;
    }
    PhaseWalk walk{buffer_.data() + 2 * sinc_len_,
                   phase_kernels_.data(),
                   kernel_stride_,
                   phase_start_.data(),
                   phase_taps_.data(),
                   period_,
                   static_cast<std::ptrdiff_t>(p / q),
                   static_cast<std::size_t>(p % q),
                   static_cast<std::ptrdiff_t>(frame),
                   static_cast<std::size_t>(phase)};
    const std::size_t before = out.size();
    // New samples go behind whatever the caller already has in out. The pointer is taken after the
    // resize, which may move the storage.
    out.resize(before + count);
    if (kHasAvx2Fma)
        walk_phases_avx2(walk, out.data() + before, count);
    else
        walk_phases_scalar(walk, out.data() + before, count);
    // Joins frame and phase back into one number and measures it from the start of the next chunk.
    position_ = static_cast<std::int64_t>(walk.frame) * q + static_cast<std::int64_t>(walk.phase) - chunk * q;
}

}  // namespace tavelo::audio
