/*
 * Sorts failures into AudioError values, by kind where the error carries a telling one and
 * otherwise by searching its text. The stream and send classifiers differ in their fallback: an
 * unmatched stream error becomes StreamFailed, an unmatched send error ProcessingFailed.
 * is_recoverable() then splits the resulting values into two groups.
 */
#include "audio/audio_error.h"

#include "util/ascii.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

using tavelo::util::ascii_lower;
using tavelo::util::Error;
using tavelo::util::ErrorKind;

namespace tavelo::audio {

std::string_view audio_error_name(AudioError error) {
    switch (error) {
        case AudioError::DeviceDisconnected: return "DeviceDisconnected";
        case AudioError::StreamFailed: return "StreamFailed";
        case AudioError::ProcessingFailed: return "ProcessingFailed";
        case AudioError::TranscriptionFailed: return "TranscriptionFailed";
        case AudioError::ChannelClosed: return "ChannelClosed";
        case AudioError::InitializationFailed: return "InitializationFailed";
        case AudioError::ConfigurationError: return "ConfigurationError";
        case AudioError::PermissionDenied: return "PermissionDenied";
        case AudioError::BufferOverflow: return "BufferOverflow";
        case AudioError::SampleRateUnsupported: return "SampleRateUnsupported";
    }
    // Reached only by a value outside the enumerators, for instance one cast from an integer.
    return "StreamFailed";
}

bool is_recoverable(AudioError error) {
    switch (error) {
        case AudioError::DeviceDisconnected:
        case AudioError::StreamFailed:
        case AudioError::ProcessingFailed:
        case AudioError::TranscriptionFailed:
        case AudioError::BufferOverflow: return true;
        // Closed channels, failed initialization, configuration, permission and unsupported sample
        // rates end here. A newly added enumerator also counts as not recoverable until it is
        // listed above.
        default: return false;
    }
}

namespace {
bool contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}
}  // namespace

AudioError classify_stream_error(const Error& error) {
    switch (error.kind) {
        case ErrorKind::DeviceGone: return AudioError::DeviceDisconnected;
        case ErrorKind::Closed: return AudioError::ChannelClosed;
        case ErrorKind::Other:
        case ErrorKind::NoSoundServer:
        // These three kinds do not settle the class, so the message decides: NoDevice with "No
        // such device" gives DeviceDisconnected, but with a text matching no phrase it gives
        // StreamFailed.
        case ErrorKind::NoDevice: return classify_stream_error(error.message);
        default: return AudioError::StreamFailed;
    }
}

AudioError classify_send_error(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Closed: return AudioError::ChannelClosed;
        case ErrorKind::Full: return AudioError::BufferOverflow;
        default: return AudioError::ProcessingFailed;
    }
}

AudioError classify_stream_error(std::string_view text) {
    const std::string lower = ascii_lower(text);
    // Phrases must be written in lower case, because they are compared with the lowered text; one
    // with a capital letter would never match.
    static constexpr std::array<std::string_view, 6> kDisconnectPhrases = {"device is no longer available",
                                                                           "device not found",
                                                                           "device disconnected",
                                                                           "no such device",
                                                                           "device unavailable",
                                                                           "device removed"};
    // Disconnect phrases are tried first, so "Device unavailable: permission denied" becomes
    // DeviceDisconnected, not PermissionDenied.
    for (auto phrase : kDisconnectPhrases)
        if (contains(lower, phrase)) return AudioError::DeviceDisconnected;
    if (contains(lower, "permission") || contains(lower, "access denied"))
        return AudioError::PermissionDenied;
    if (contains(lower, "channel closed")) return AudioError::ChannelClosed;
    return AudioError::StreamFailed;
}

AudioError classify_send_error(std::string_view text) {
    // The text is not lowered here: "channel closed" matches, while "Channel closed" falls through
    // to ProcessingFailed.
    if (contains(text, "channel closed")) return AudioError::ChannelClosed;
    if (contains(text, "full")) return AudioError::BufferOverflow;
    return AudioError::ProcessingFailed;
}

}  // namespace tavelo::audio
