#pragma once

// The Silero voice-activity model over a stream of mono audio in 30 ms windows,
// turned into speech-start and speech-end transitions.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "onnx/session.h"
#include "speech_pipeline/vad/vad_settings.h"
#include "speech_pipeline/vad/vad_transition.h"
#include "util/result.h"

namespace tavelo::speech_pipeline::vad {

// The built-in Silero model (the variant with "h" and "c" states).
std::span<const unsigned char> builtin_silero_model();

class VadSession {
public:
    // A session on the built-in model.
    static util::Result<VadSession> create(const VadSettings& settings);
    // A session on the given model bytes.
    static util::Result<VadSession> new_from_bytes(std::span<const unsigned char> model,
                                                   const VadSettings& settings);

    // Runs every window the given samples complete; returns their transitions in order.
    util::Result<std::vector<VadTransition>> process(std::span<const float> samples);

    // The retained samples from `start_ms` up to `end_ms` (to the end when empty).
    // The view is valid until the next call to `process`.
    util::Result<std::span<const float>> get_speech(uint64_t start_ms, std::optional<uint64_t> end_ms) const;

    std::chrono::nanoseconds processed_duration() const;
    std::chrono::nanoseconds current_silence_duration() const;

    // Absolute position of the first retained sample.
    uint64_t retained_offset() const { return retained_offset_; }
    std::size_t retained_sample_count() const { return retained_audio_.size(); }

private:
    VadSession(onnx::Session session, onnx::Tensor rate, onnx::Tensor window, onnx::Tensor h, onnx::Tensor c,
               const VadSettings& settings);

    // One model run; replaces the states and returns the window's speech probability.
    util::Result<float> forward(std::span<const float> window);
    // One run on silence, then the states back to zero.
    void warm_up();
    bool segment_reached_limit(uint64_t processed_end) const;
    util::Result<void> cut_long_speech(uint64_t processed_end, std::vector<VadTransition>& result);
    void trim_front(uint64_t first_kept_position);
    void trim_while_idle();

    onnx::Session session_;
    VadSettings settings_;
    onnx::Tensor rate_tensor_;
    onnx::Tensor window_tensor_;
    onnx::Tensor state_h_;
    onnx::Tensor state_c_;
    std::size_t window_samples_;
    uint64_t samples_per_ms_;

    std::vector<float> retained_audio_;
    uint64_t retained_offset_ = 0;
    uint64_t consumed_samples_ = 0;
    uint64_t silent_samples_ = 0;
    uint64_t candidate_start_ms_ = 0;
    std::optional<std::chrono::nanoseconds> candidate_duration_;
    bool speech_confirmed_ = false;
    std::optional<uint64_t> speech_start_ms_;
    // Transitions of windows that ran before a later window of the same call failed;
    // they lead the next call's result instead of being lost.
    std::vector<VadTransition> undelivered_;
};

}  // namespace tavelo::speech_pipeline::vad
