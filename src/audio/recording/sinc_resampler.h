#pragma once

// Asynchronous windowed-sinc interpolation with fixed-size input blocks, one channel. The filter is an
// oversampled, windowed sinc table; output points between table entries are interpolated (linear or
// cubic). Every call takes exactly `chunk_size` frames and yields about chunk_size × ratio frames; the
// history of earlier calls carries over, so a stream converted block by block has no seams.
//
// When input/output is a small fraction p/q (44.1 → 48 kHz is 147/160), the output points fall on only q
// positions between input frames. Then the interpolated filter for each of them is built once, the
// position is kept as an exact fraction, and every output point is a single dot product.

#include "util/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavelo::audio {

enum class SincInterpolation { Linear, Cubic };

struct SincParameters {
    std::size_t sinc_len = 256;
    float f_cutoff = 0.95f;  // relative to the Nyquist frequency of the lower rate
    std::size_t oversampling_factor = 256;
    SincInterpolation interpolation = SincInterpolation::Linear;
    // The window is always the squared Blackman-Harris window.
};

// PerPhase uses one ready filter per output position when the ratio repeats (the same output up to
// float rounding); Interpolated always interpolates between table rows per output point.
enum class SincKernels { PerPhase, Interpolated };

class SincResampler {
public:
    // `ratio` = output rate / input rate.
    static util::Result<SincResampler> create(double ratio, double max_relative_ratio,
                                              const SincParameters& parameters, std::size_t chunk_size,
                                              SincKernels kernels = SincKernels::PerPhase);

    // Converts exactly chunk_size() frames and appends the output to `out`.
    util::Result<void> process(std::span<const float> input, std::vector<float>& out);

    std::size_t chunk_size() const { return chunk_size_; }
    double ratio() const { return ratio_; }
    // Number of distinct output positions when every output point is one dot product, else 0.
    std::size_t phase_count() const { return period_; }

private:
    SincResampler() = default;
    float interpolated(std::ptrdiff_t first_position, const float* weights, std::size_t count) const;
    void interpolation_weights(double frac, float (&weights)[4]) const;
    void build_phase_kernels(std::size_t period, std::size_t step);
    void process_interpolated(std::vector<float>& out);
    void process_phases(std::vector<float>& out);

    double ratio_ = 1.0;
    std::size_t chunk_size_ = 0;
    std::size_t sinc_len_ = 0;
    std::size_t factor_ = 0;
    SincInterpolation interpolation_ = SincInterpolation::Linear;
    std::vector<float> sincs_;   // factor_ rows of sinc_len_ taps
    std::vector<float> buffer_;  // 2 × sinc_len_ history, then the current block
    double last_index_ = 0.0;

    // Exact-fraction path: input position of the next output point = position_ / period_ frames.
    std::size_t period_ = 0;  // q; 0 when the ratio has no short period
    std::size_t step_ = 0;    // p: input frames per output point × q
    std::int64_t position_ = 0;
    std::size_t kernel_stride_ = 0;
    std::vector<float> phase_kernels_;  // period_ rows of kernel_stride_ taps, zero-padded
    std::vector<std::ptrdiff_t>
        phase_start_;                      // first input frame of each kernel, relative to the point's frame
    std::vector<std::size_t> phase_taps_;  // taps in use per kernel (sinc length, +1 where rows wrap)
};

}  // namespace tavelo::audio
