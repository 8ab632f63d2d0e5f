#pragma once

// Asynchronous windowed-sinc interpolation with fixed-size input blocks, one channel. The filter is an
// oversampled, windowed sinc table; output points between table entries are interpolated (linear or
// cubic). Every call takes exactly `chunk_size` frames and yields about chunk_size × ratio frames; the
// history of earlier calls carries over, so a stream converted block by block has no seams.

#include "util/result.h"

#include <cstddef>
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

class SincResampler {
public:
    // `ratio` = output rate / input rate.
    static Result<SincResampler> create(double ratio, double max_relative_ratio, const SincParameters& parameters,
                                        std::size_t chunk_size);

    // Converts exactly chunk_size() frames and appends the output to `out`.
    Result<void> process(std::span<const float> input, std::vector<float>& out);

    std::size_t chunk_size() const { return chunk_size_; }
    double ratio() const { return ratio_; }

private:
    SincResampler() = default;
    float interpolated(std::ptrdiff_t first_position, const float* weights, std::size_t count) const;

    double ratio_ = 1.0;
    std::size_t chunk_size_ = 0;
    std::size_t sinc_len_ = 0;
    std::size_t factor_ = 0;
    SincInterpolation interpolation_ = SincInterpolation::Linear;
    std::vector<float> sincs_;   // factor_ rows of sinc_len_ taps
    std::vector<float> buffer_;  // 2 × sinc_len_ history, then the current block
    double last_index_ = 0.0;
};

}  // namespace tavelo::audio
