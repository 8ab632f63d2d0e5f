#pragma once

// The two lanes of the mix, microphone and system audio. A window leaves when every live lane holds a
// full window, so two running streams stay aligned sample for sample. A lane is padded with zeros only
// when it is absent (no such stream), ended, or stalled: the other lane has run at least the stall
// margin (200 ms of audio) past a full window while this one has less.

#include "audio/audio_chunk.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tavelo::speech_pipeline {

enum class LaneState : std::uint8_t { Live, Absent };

struct MixWindow {
    std::vector<float> mic;
    std::vector<float> system;
    // Samples of real audio in the window (the longer lane's), below the window size only for the final
    // window of a flush.
    std::size_t audio_samples = 0;
};

class AudioMixerRingBuffer {
public:
    AudioMixerRingBuffer(std::size_t window_size, std::size_t stall_margin, LaneState mic, LaneState system);

    void add_samples(audio::recording_state::DeviceType device_type, std::span<const float> samples);
    std::optional<MixWindow> extract_window();
    // What the lanes still hold, zero-padded to one window; none when both are empty.
    std::optional<MixWindow> extract_remainder();

    std::size_t mic_len() const { return mic_.size(); }
    std::size_t system_len() const { return system_.size(); }
    std::size_t window_size() const { return window_size_; }
    std::size_t max_buffer_size() const { return max_buffer_size_; }

private:
    std::vector<float> take(std::deque<float>& lane);

    std::size_t window_size_;
    std::size_t max_buffer_size_;
    std::size_t stall_margin_;
    std::deque<float> mic_;
    std::deque<float> system_;
    LaneState mic_state_;
    LaneState system_state_;
};

// Sum of the two inputs per sample, clipped to ±1; the missing tail of a shorter input counts as silence.
struct ProfessionalAudioMixer {
    std::vector<float> mix_window(std::span<const float> mic, std::span<const float> system) const;
};

}  // namespace tavelo::speech_pipeline
