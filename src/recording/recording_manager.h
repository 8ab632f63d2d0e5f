#pragma once

// The owner of one recording: its state, capture streams, pipeline, saver and device monitor. Built and
// started by the start task, then reached only through RECORDING_MANAGER until the staged stop takes it
// out. Used for one recording only. The capture opens first and its blocks wait in the pipeline's queue
// while the rest gets ready, so the recording holds everything from the moment its streams ran.

#include "audio/audio_platform.h"
#include "audio/audio_stream_manager.h"
#include "audio/default_output_watch.h"
#include "audio/device_monitor.h"
#include "audio/recording_state.h"
#include "meeting_files/recording_saver.h"
#include "recording/device_return.h"
#include "recording/lane_quiet_watch.h"
#include "speech_pipeline/audio_pipeline_manager.h"
#include "speech_pipeline/speech_segment_queue.h"
#include "speech_pipeline/speech_segmenter.h"
#include "util/result.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::core {
class AppHandle;
class Runtime;
}  // namespace tavelo::core

namespace tavelo::recording {

struct RecordingEnvironment {
    std::shared_ptr<audio::AudioPlatform> platform;
    core::Runtime* runtime = nullptr;
    meeting_files::RecordingSaverOptions saver_options;
    speech_pipeline::SpeechSegmenterFactory segmenter_factory = speech_pipeline::create_vad_segmenter;
    audio::AudioDeviceMonitor::Timing monitor_timing;
    std::chrono::milliseconds reconnect_delay{100};
};

// A device of the recording that came back, and whether its lane records again.
struct DeviceReturn {
    audio::DeviceMonitorType device_type = audio::DeviceMonitorType::Microphone;
    std::string device_name;
    std::optional<std::string> failure;  // why it could not be reopened; none when it was
    bool other_lane_recording = false;   // the other device's stream runs after the attempt
};

// The system lane moved to the default output of the moment: from a device still listed (a switch), or
// from one that went away (which reads to the pages as its return).
struct OutputFollow {
    DeviceReturn lane;  // the system lane, the new output's name
    std::optional<std::string> previous_device;
    bool previous_listed = false;
};

class RecordingManager {
public:
    explicit RecordingManager(RecordingEnvironment environment);
    ~RecordingManager();
    RecordingManager(const RecordingManager&) = delete;
    RecordingManager& operator=(const RecordingManager&) = delete;

    // Called after each device check of the monitor, on its task; set before the start.
    void set_device_check_listener(audio::AudioDeviceMonitor::CheckListener listener) {
        device_check_listener_ = std::move(listener);
    }
    // Called with each new default output, on the watch's thread; set before the start.
    void set_default_output_listener(audio::DefaultOutputWatch::Listener listener) {
        default_output_listener_ = std::move(listener);
    }
    // Called when a lane goes quiet or has sound again, on the watch's thread; set before the start.
    void set_lane_quiet_listener(LaneQuietWatch::Listener listener) {
        lane_quiet_listener_ = std::move(listener);
    }
    // Starts the state and opens the streams; what they deliver waits for `start_recording`. The system
    // lane records the default output and follows it from here on. With `system_named` it begins on the
    // output `system` names; under the process tap (coreaudio), which records what the computer plays, it
    // follows the default from there on as well; under the device input (screencapturekit) it stays on
    // that output while it is listed, follows the default while it is gone and goes back to it once it is
    // listed again.
    util::Result<void> open_capture(audio::SharedAudioDevice microphone, audio::SharedAudioDevice system,
                                    bool system_named = false);
    // Saver folder, pipeline and monitor behind the open capture; the receiving end of the speech-segment
    // queue.
    util::Result<speech_pipeline::SpeechSegmentReceiver> start_recording();

    // The next waiting device event, without waiting.
    std::optional<audio::DeviceEvent> poll_device_events();
    // True when the device was found and its lane reopened (the other lane goes on untouched); false when
    // it is not listed yet. A lane that cannot be reopened is left without a stream.
    util::Result<bool> attempt_device_reconnect(const std::string& device_name,
                                                audio::DeviceMonitorType device_type);
    // After a device check: reopens, through the reconnection, each lane whose device went away and is
    // listed again, once per return; nothing once the recording has stopped.
    std::vector<DeviceReturn> reopen_returned_devices(const std::vector<audio::DevicePresence>& checked);

    // Moves the system lane onto `output` when it records another device or none, leaving the microphone's
    // stream untouched; nothing when it records that output already or the recording has no system lane.
    std::optional<OutputFollow> follow_default_output(const audio::DeviceInfo& output);
    // The system lane goes where the default output goes: it was opened on the default, its backend
    // records what the computer plays, or the output chosen by name is gone.
    bool follows_default_output() const;
    // The recording is published: a default output that changed while it started is followed now.
    void look_at_default_output();

    util::Result<void> pause_recording();
    util::Result<void> resume_recording();

    // Stop-time steps of the staged stop.
    void stop_streams_and_force_flush();
    // The final save; an error says what was not saved (the stop goes on either way).
    util::Result<void> save_recording_data(core::AppHandle& app);

    const std::shared_ptr<audio::RecordingState>& state() const { return recording_state_; }
    // The lanes quiet now, as the pages were last told; none before the start and after the stop.
    std::vector<LaneQuietNotice> quiet_lanes() const {
        return lane_quiet_watch_ ? lane_quiet_watch_->quiet_now() : std::vector<LaneQuietNotice>{};
    }
    // The stretches the lanes lost, as the pages were told them so far.
    std::vector<LaneQuietNotice> lane_gaps() const {
        return lane_quiet_watch_ ? lane_quiet_watch_->gaps_told() : std::vector<LaneQuietNotice>{};
    }
    meeting_files::RecordingSaver& saver() { return *recording_saver_; }
    const std::shared_ptr<meeting_files::RecordingSaver>& shared_saver() const { return recording_saver_; }
    std::size_t active_stream_count() const;

private:
    bool has_stream_on(audio::recording_state::DeviceType lane) const;
    // What the lane's capture does at a device check.
    DeviceReturnWatch::Lane lane_capture(audio::recording_state::DeviceType lane) const;
    // The system lane, kept on the default while the output chosen by name was gone, goes back to that
    // output beside the stream it replaces: true once there, false while the output is not listed.
    util::Result<bool> return_to_named_output();

    RecordingEnvironment environment_;
    audio::SharedAudioDevice microphone_;
    audio::SharedAudioDevice system_;
    bool system_named_ = false;
    bool named_output_stays_ = false;  // chosen by name, under the backend that opens it as a device
    std::shared_ptr<audio::RecordingState> recording_state_;
    std::unique_ptr<audio::AudioStreamManager> stream_manager_;
    std::unique_ptr<speech_pipeline::AudioPipelineManager> pipeline_manager_;
    std::shared_ptr<meeting_files::RecordingSaver> recording_saver_;
    std::unique_ptr<audio::AudioDeviceMonitor> device_monitor_;
    std::optional<audio::DeviceEventReceiver> device_event_receiver_;
    audio::AudioDeviceMonitor::CheckListener device_check_listener_;
    DeviceReturnWatch device_returns_;
    audio::DefaultOutputWatch::Listener default_output_listener_;
    LaneQuietWatch::Listener lane_quiet_listener_;
    std::unique_ptr<audio::DefaultOutputWatch> default_output_watch_;
    std::unique_ptr<LaneQuietWatch> lane_quiet_watch_;
};

}  // namespace tavelo::recording
