#pragma once

// One running capture of a recording: the microphone or system audio, feeding an AudioCapture. The
// microphone (and system audio under ScreenCaptureKit) is a device input stream of the platform; system
// audio under CoreAudio is read from the default output's monitor by a task on the runtime.

#include "audio/audio_chunk.h"
#include "audio/audio_platform.h"
#include "audio/devices/configuration.h"
#include "audio/recording/audio_capture.h"
#include "util/result.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace tavelo::core {
class Runtime;
}  // namespace tavelo::core

namespace tavelo::audio {

class RecordingState;
class StreamCut;

// What the stream needs from the process: the platform, the runtime its polling task runs on, and whom to
// tell when a stream's device went away under it (called on the platform's thread: it returns at once).
struct StreamEnvironment {
    std::shared_ptr<AudioPlatform> platform;
    core::Runtime* runtime = nullptr;
    std::function<void()> device_lost = {};
};

// The capture the polling task feeds now: it builds a new one when its stream reopens or changes rate; and
// whether the stream it reads now has ended.
struct CurrentCapture {
    std::mutex mutex;
    std::optional<AudioCapture> capture;
    std::shared_ptr<const std::atomic<bool>> stream_ended;
};

// The polling task's stop request; the task notices it within one read time-out.
struct CoreAudioTaskHandle {
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<CurrentCapture> current = std::make_shared<CurrentCapture>();
};

class AudioStream {
public:
    struct DeviceInput {
        std::unique_ptr<CaptureStream> stream;
        // Shares the stream's clock: what it holds goes into the lane when the stream is released.
        std::optional<AudioCapture> capture;
    };
    struct CoreAudioTask {
        std::optional<CoreAudioTaskHandle> handle;
    };
    using StreamBackend = std::variant<DeviceInput, CoreAudioTask>;

    // System audio under CoreAudio taps the default output of the moment, or with `named_output` the
    // output `device` names; its `device()` is the output it taps. Opened in the place of a stream whose
    // handover is `replaced`, its first captured sample is where that one gives the lane up.
    static util::Result<AudioStream> create(const StreamEnvironment& environment, SharedAudioDevice device,
                                            std::shared_ptr<RecordingState> state,
                                            recording_state::DeviceType device_type,
                                            bool named_output = false,
                                            std::shared_ptr<StreamCut> replaced = nullptr);
    // Stops the capture; cannot fail. Samples of an unfinished system-audio batch are discarded.
    static void stop(AudioStream stream);

    AudioStream(AudioStream&& other) noexcept = default;
    AudioStream& operator=(AudioStream&& other) noexcept;
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;
    // Dropping a stream stops it too (the polling task is asked to end, without waiting).
    ~AudioStream();

    const SharedAudioDevice& device() const { return device_; }
    // The platform's identifier of the device it was opened on.
    const std::string& opened_uid() const { return opened_uid_; }
    // A stream is being opened in its place: it keeps the lane until that one's first captured sample
    // (stream_cut.h). The handover goes to the new stream; `keep_lane` when it could not be opened.
    std::shared_ptr<StreamCut> hand_over();
    void keep_lane();
    bool uses_core_audio() const { return std::holds_alternative<CoreAudioTask>(backend_); }
    // What the capture clock holds goes into the lane now, on the line it had (the stream goes on).
    void drain() const;
    // True once the capture has ended because its device went away; it delivers nothing more.
    bool device_gone() const { return device_gone_ && device_gone_->load(); }
    // True while it records nothing: its device went away, and on the tap also while it opens itself again.
    bool capture_ended() const;

private:
    using GoneFlag = std::shared_ptr<std::atomic<bool>>;
    AudioStream(StreamBackend backend, SharedAudioDevice device, GoneFlag device_gone, std::string opened_uid,
                std::shared_ptr<StreamCut> cut);
    static util::Result<AudioStream> create_core_audio_stream(
        const StreamEnvironment& environment, SharedAudioDevice device, std::shared_ptr<RecordingState> state,
        recording_state::DeviceType device_type, bool named_output, std::shared_ptr<StreamCut> replaced);
    static util::Result<std::unique_ptr<CaptureStream>> build_stream(const StreamEnvironment& environment,
                                                                     const DeviceInfo& device,
                                                                     configuration::DeviceDirection direction,
                                                                     const StreamConfig& config,
                                                                     AudioCapture capture,
                                                                     GoneFlag device_gone);
    void release() noexcept;
    void release_backend();

    StreamBackend backend_;
    SharedAudioDevice device_;
    GoneFlag device_gone_;  // set on the platform's thread
    std::string opened_uid_;
    std::shared_ptr<StreamCut> cut_;  // shared with its captures
};

}  // namespace tavelo::audio
