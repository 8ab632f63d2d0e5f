#pragma once

// The two lanes of the mix, microphone and system audio, on one timeline of samples from the recording's
// start. Samples are placed where their chunk's timestamp puts them: a lane whose next chunk begins later
// than its last one ended gets silence in between, and what a lane gets for a time it already holds, or
// that has left in a window, is dropped, so neither lane ever shifts the other. A window leaves when
// every live lane holds a full window. A lane is padded with zeros only when it is absent (no such
// stream), ended, or stalled: the other lane has run at least the stall margin past a full window while
// this one has less, and the lane has been quiet (the caller says so).
// A lane handed over to a stream opened in its place (audio/capture/stream_cut.h) holds the old stream's
// provisional audio back from the windows, and cuts what of it lies from the new stream's first sample on
// when that stream's first chunk comes; it keeps it once a lane's audio goes on without a handover, the
// lane goes quiet, or a window has to leave anyway.

#include "audio/audio_chunk.h"

#include <array>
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
    std::int64_t start = 0;  // the window's first sample on the timeline
};

class AudioMixerRingBuffer {
public:
    AudioMixerRingBuffer(std::size_t window_size, std::size_t stall_margin, LaneState mic, LaneState system);

    // Right after the lane's last sample.
    void add_samples(audio::recording_state::DeviceType device_type, std::span<const float> samples);
    // From sample `start` of the timeline on.
    void place_samples(audio::recording_state::DeviceType device_type, std::int64_t start,
                       std::span<const float> samples,
                       audio::LaneHandover handover = audio::LaneHandover::None);
    // Both lanes reach at least sample `end`, with silence where they hold nothing: the recording's end.
    void extend_to(std::int64_t end);
    // Whether `count` samples at `start` fit in the lane's room as it is.
    bool fits(std::int64_t start, std::size_t count) const;
    // A window that has to leave before `count` samples at `start` fit in the lane's room; none when they
    // fit. Only that lane is filled with silence up to the window: the other lane is padded only where it
    // holds less, and its queued audio keeps its place for as long as there is room.
    std::optional<MixWindow> make_room(audio::recording_state::DeviceType device_type, std::int64_t start,
                                       std::size_t count);
    // The next whole window before sample `end`, with silence where the lanes hold nothing; none once less
    // than a window is left. The lanes are filled one window at a time, never up to `end` at once.
    std::optional<MixWindow> extract_window_until(std::int64_t end);
    // A lane the caller has heard from lately may be waited for past the stall margin: its audio may still
    // be on its way (`quiet_*` false keeps it from being padded).
    std::optional<MixWindow> extract_window(bool quiet_mic = true, bool quiet_system = true);
    // What the lanes still hold, zero-padded to one window; none when both are empty.
    std::optional<MixWindow> extract_remainder();

    // The timeline sample right after the lane's last one.
    std::int64_t lane_end(audio::recording_state::DeviceType device_type) const;
    LaneState lane_state(audio::recording_state::DeviceType device_type) const {
        return device_type == audio::recording_state::DeviceType::Microphone ? mic_state_ : system_state_;
    }
    std::size_t mic_len() const { return mic_.size(); }
    std::size_t system_len() const { return system_.size(); }
    std::size_t window_size() const { return window_size_; }
    std::size_t max_buffer_size() const { return max_buffer_size_; }

private:
    struct Provisional {
        std::optional<std::int64_t> from;  // the lane's provisional audio begins at this timeline sample
    };
    std::vector<float> take(std::deque<float>& lane);
    // The lane's samples that may leave in a window: all but its provisional audio.
    std::size_t settled_size(audio::recording_state::DeviceType device_type) const;
    // The new stream's first chunk at `start`: what the lane holds from there on is cut.
    void cut_for(audio::recording_state::DeviceType device_type, std::int64_t start);
    // The window at the front, whatever the lanes hold (a short lane is padded).
    MixWindow take_window();
    void fill_to(std::deque<float>& lane, std::int64_t end);
    void trim_overflow();
    void advance_base();

    std::size_t window_size_;
    std::size_t max_buffer_size_;
    std::size_t stall_margin_;
    std::int64_t base_ = 0;  // the timeline sample at the front of both lanes
    std::deque<float> mic_;
    std::deque<float> system_;
    LaneState mic_state_;
    LaneState system_state_;
    std::array<Provisional, 2> provisional_{};  // by recording_state::DeviceType
};

// Sum of the two inputs per sample, clipped to ±1; the missing tail of a shorter input counts as silence.
struct ProfessionalAudioMixer {
    std::vector<float> mix_window(std::span<const float> mic, std::span<const float> system) const;
};

}  // namespace tavelo::speech_pipeline
