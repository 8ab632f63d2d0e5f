#pragma once

#include "audio/capture/audio_stream.h"
#include "util/result.h"

#include <memory>
#include <optional>
#include <string>

namespace tavelo::audio {

class RecordingState;

// The capture streams of one recording. The microphone is required when given; system audio is optional.
class AudioStreamManager {
public:
    AudioStreamManager(std::shared_ptr<RecordingState> state, StreamEnvironment environment);
    ~AudioStreamManager();
    AudioStreamManager(const AudioStreamManager&) = delete;
    AudioStreamManager& operator=(const AudioStreamManager&) = delete;

    // With `named_system`, system audio records the output it names instead of the default output.
    util::Result<void> start_streams(SharedAudioDevice microphone, SharedAudioDevice system,
                                     bool named_system = false);
    // Stops and removes both streams; a second call finds nothing to stop.
    util::Result<void> stop_streams();

    // One lane alone, while the other lane's stream goes on untouched: opens the lane's stream on
    // `device` in place of any it had (and records in the state the device it opened, which for system
    // audio on the tap is the default output of the moment), or stops and removes it.
    util::Result<void> start_stream(recording_state::DeviceType lane, SharedAudioDevice device);
    void stop_stream(recording_state::DeviceType lane);
    // What the streams' capture clocks hold goes into the lanes now: before the stop ends the recording.
    void drain_streams() const;

    bool has_microphone_stream() const { return microphone_stream_.has_value(); }
    bool has_system_stream() const { return system_stream_.has_value(); }
    // The lane's stream ended because its device went away (it is still held until stopped).
    bool device_gone(recording_state::DeviceType lane) const;
    // The lane has a stream that records: not one whose device went away, nor a tap opening itself again.
    bool records(recording_state::DeviceType lane) const;
    // The platform's identifier of the device the lane's stream was opened on; none without a stream.
    std::optional<std::string> opened_uid(recording_state::DeviceType lane) const;
    const std::shared_ptr<RecordingState>& state() const { return state_; }

private:
    std::optional<AudioStream>& slot(recording_state::DeviceType lane);

    std::optional<AudioStream> microphone_stream_;
    std::optional<AudioStream> system_stream_;
    std::shared_ptr<RecordingState> state_;
    StreamEnvironment environment_;
    bool named_system_ = false;
};

}  // namespace tavelo::audio
