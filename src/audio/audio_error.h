#pragma once

#include "util/result.h"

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

// A stream error by the kind its maker gave it (the platform marks a vanished device); only a text
// without a kind, such as a system's own message, is sorted by its words.
AudioError classify_stream_error(const util::Error& error);
// A refused send by the kind its maker gave it (the channel marks a closed or full queue).
AudioError classify_send_error(util::ErrorKind kind);

// Sorts a text that carries no kind: a stream error's (first match wins; case does not matter) and a
// refused send's (case as given).
AudioError classify_stream_error(std::string_view text);
AudioError classify_send_error(std::string_view text);

}  // namespace tavelo::audio
