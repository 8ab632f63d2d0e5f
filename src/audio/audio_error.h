#pragma once

#include <cstdint>
#include <string_view>

namespace tavelo::audio {

// Kinds of audio failure, in their fixed order.
enum class AudioError : std::uint8_t {
    DeviceDisconnected,
    StreamFailed,
    ProcessingFailed,
    TranscriptionFailed,
    ChannelClosed,
    InitializationFailed,
    ConfigurationError,
    PermissionDenied,
    BufferOverflow,
    SampleRateUnsupported,
};

std::string_view audio_error_name(AudioError error);  // the variant name
bool is_recoverable(AudioError error);

// Sorts a stream error's text into a kind (first match wins; case does not matter).
AudioError classify_stream_error(std::string_view text);
// Sorts the text of a refused send (case as given).
AudioError classify_send_error(std::string_view text);

}  // namespace tavelo::audio
