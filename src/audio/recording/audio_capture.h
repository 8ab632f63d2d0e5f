#pragma once

// The front end of one capture stream: down-mix, conversion to 48 kHz, microphone conditioning (80 Hz
// high-pass, loudness normalisation and limiter), chunk numbering and sending through the recording
// state. Copies share all their state, so the data and error callbacks of one stream may each own one.

#include "audio/audio_chunk.h"
#include "audio/audio_error.h"
#include "audio/devices/configuration.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tavelo::audio {

class AudioPlatform;
class RecordingState;
class StreamCut;

inline constexpr std::size_t kResamplerChunkFrames = 512;
inline constexpr float kMicrophoneHighPassHz = 80.0f;

class AudioCapture {
public:
    // Never fails: a converter or normaliser that cannot be built is logged and left out. `platform`
    // (may be null) is only asked for the device's transport, for the log lines. Every chunk goes out
    // through `cut`, its stream's handover to one opened in its place; the first chunk of a stream opened
    // in another's place tells `replaced` where the lane is this one's.
    AudioCapture(SharedAudioDevice device, std::shared_ptr<RecordingState> state, std::uint32_t sample_rate,
                 std::uint16_t channels, recording_state::DeviceType device_type,
                 AudioPlatform* platform = nullptr, std::shared_ptr<StreamCut> cut = nullptr,
                 std::shared_ptr<StreamCut> replaced = nullptr);

    // One block of interleaved samples at the stream's rate and channel count, with the instant its first
    // frame was captured (none: it follows the block before). Blocks are placed on the recording's
    // timeline by when they were captured (capture_clock.h).
    void process_audio_data(
        std::span<const float> samples,
        std::optional<std::chrono::steady_clock::time_point> captured_at = std::nullopt) const;
    // The stream delivers nothing more: what the clock still holds goes on.
    void end_of_stream() const;
    // One error of the stream, sorted by the kind its maker gave it.
    void handle_stream_error(const util::Error& error) const;
    // A text without a kind (a system's message).
    void handle_stream_error(std::string_view text) const {
        handle_stream_error(util::make_error(std::string(text)));
    }

    std::uint32_t sample_rate() const;
    std::uint16_t channels() const;
    bool needs_resampling() const;
    bool has_normalizer() const;
    std::uint64_t next_chunk_id() const;

    struct Shared;

private:
    void condition_and_send(std::span<const float> samples, std::chrono::steady_clock::time_point placed_at,
                            std::chrono::steady_clock::duration moved) const;
    // How late the microphone's limiter hands each sample on; none on the system lane.
    std::chrono::nanoseconds limiter_delay() const;
    // What the microphone's limiter still holds, sent at the place it was captured; with clock_mutex held.
    void send_limiter_delayed() const;
    // Hands the chunk, captured at `captured_at`, to the lane through the handovers (stream_cut.h).
    void send_chunk(std::vector<float> data, std::chrono::steady_clock::time_point captured_at) const;
    // Through this stream's own handover.
    void pass_on(std::vector<float> data, std::chrono::steady_clock::time_point captured_at) const;
    // The rate of the chunks it sends.
    std::uint32_t chunk_rate() const;
    // Numbers the chunk and sends it as captured at `captured_at`; a refused send reaches the error policy.
    void deliver(std::vector<float> data, std::chrono::steady_clock::time_point captured_at,
                 LaneHandover handover) const;

    std::shared_ptr<Shared> shared_;
};

}  // namespace tavelo::audio
