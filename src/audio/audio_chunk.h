#pragma once

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace tavelo::audio {
namespace recording_state {

// Where an audio block came from; not the direction of a device (configuration::DeviceDirection).
enum class DeviceType : std::uint8_t { Microphone, System };

std::string_view device_type_name(DeviceType type);  // "Microphone" / "System"

}  // namespace recording_state

// A chunk's part in the handover of its lane from one stream to one opened in its place
// (capture/stream_cut.h).
enum class LaneHandover : std::uint8_t {
    None,
    // The old stream's audio, handed on before the new stream's first sample was known: the lane keeps it
    // back, and cuts what of it lies from that sample on when the new stream's first chunk comes.
    Provisional,
    // The new stream's first chunk: the lane is its own from its first sample on.
    TakesOver,
};

// One block of mono samples: the unit on every audio queue of a recording. Moved, never shared.
struct AudioChunk {
    std::vector<float> data;
    double timestamp = 0.0;  // seconds
    std::uint64_t chunk_id = 0;
    std::uint32_t sample_rate = 0;  // Hz of `data`
    recording_state::DeviceType device_type = recording_state::DeviceType::Microphone;
    LaneHandover handover = LaneHandover::None;
};

// The largest chunk numbers are flush signals, never audio.
inline constexpr std::uint64_t kFlushSignalChunkId = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::uint64_t kReservedChunkIdCount = 11;  // max − 10 … max

inline bool is_flush_signal(const AudioChunk& chunk) {
    return chunk.chunk_id >= kFlushSignalChunkId - (kReservedChunkIdCount - 1);
}
// 0 for the largest value, 1 and 2 for the next two.
inline std::uint64_t flush_signal_number(const AudioChunk& chunk) {
    return kFlushSignalChunkId - chunk.chunk_id;
}

}  // namespace tavelo::audio
