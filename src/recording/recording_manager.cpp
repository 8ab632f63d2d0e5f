/*
 * Carries one recording from opening its capture streams to saving the result, by ordering calls
 * on a shared recording state, a stream manager, a pipeline, a saver and a device monitor. The
 * order is open_capture, start_recording, stop_streams_and_force_flush, then save_recording_data.
 * Between start and stop, a lane can be moved to another stream by reopen_returned_devices after a
 * device check, or by follow_default_output when the default output changes. Both judge the lane
 * by what the stream manager and the state report at that moment, and both do nothing once the
 * state is not recording.
 */
#include "recording/recording_manager.h"

#include "audio/capture_backend.h"
#include "audio/device_detection.h"
#include "audio/device_discovery.h"
#include "core/logging/log.h"
#include "recording/recording_preferences.h"
#include "speech_pipeline/audio_pipeline.h"

#include <thread>

using tavelo::core::AppHandle;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::recording {

namespace configuration = audio::configuration;
using audio::AudioDevice;
using audio::AudioDeviceMonitor;
using audio::AudioError;
using audio::AudioStreamManager;
using audio::device_monitor_type_name;
using audio::DeviceEvent;
using audio::DeviceMonitorType;
using audio::InputDeviceKind;
using audio::list_audio_devices;
using audio::RecordingState;
using audio::SharedAudioDevice;
using audio::StreamEnvironment;
using meeting_files::AutoSave;
using meeting_files::RecordingSaver;
using speech_pipeline::AudioPipelineManager;
using speech_pipeline::kNoMicrophoneName;
using speech_pipeline::kNoSystemAudioName;
using speech_pipeline::PipelineDevices;
using speech_pipeline::speech_segment_queue;
using speech_pipeline::SpeechSegmentReceiver;

namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::recording_manager";

constexpr std::uint32_t kRecordingSampleRate = 48000;
constexpr std::uint32_t kKindBufferFrames = 512;

// Only Microphone maps to Input; every other monitor type is looked up among the outputs.
configuration::DeviceDirection direction_of(DeviceMonitorType type) {
    return type == DeviceMonitorType::Microphone ? configuration::DeviceDirection::Input
                                                 : configuration::DeviceDirection::Output;
}

// The direction must match too: a headset lists the same name as input and as output.
const AudioDevice* find_listed(const std::vector<AudioDevice>& listed, const std::string& name,
                               configuration::DeviceDirection direction) {
    // The first match wins, and the result points into `listed`: it is valid only while that
    // vector lives, so callers that keep the device copy it.
    for (const auto& device : listed)
        if (device.name == name && device.device_type == direction) return &device;
    return nullptr;
}

audio::recording_state::DeviceType lane_of(DeviceMonitorType type) {
    return type == DeviceMonitorType::Microphone ? audio::recording_state::DeviceType::Microphone
                                                 : audio::recording_state::DeviceType::System;
}

}  // namespace

RecordingManager::RecordingManager(RecordingEnvironment environment)
    : environment_(std::move(environment)), recording_state_(RecordingState::create()),
      pipeline_manager_(std::make_unique<AudioPipelineManager>()),
      device_returns_(environment_.monitor_timing.soon_for) {
    // The runtime is dereferenced here, so the environment must carry one even though its field
    // defaults to null.
    auto [monitor, receiver] =
        AudioDeviceMonitor::create(environment_.platform, *environment_.runtime, environment_.monitor_timing);
    // The monitor has to be in place before the stream manager is built, because the stream
    // manager is given what check_soon() returns.
    device_monitor_ = std::move(monitor);
    device_event_receiver_.emplace(std::move(receiver));
    // A stream that lost its device has the monitor check at once and often for a while: the device may be
    // listed already, with no word of the server to come.
    stream_manager_ = std::make_unique<AudioStreamManager>(
        recording_state_,
        StreamEnvironment{environment_.platform, environment_.runtime, device_monitor_->check_soon()});
    recording_saver_ = std::make_shared<RecordingSaver>(environment_.saver_options);
}

// The order is written out because the parts use each other. The two watches go first, since they
// call listeners on threads of their own; the state is cleaned up while the streams still exist;
// the streams go before the pipeline they feed. The monitor outlives the stream manager, which was
// built with its check_soon().
RecordingManager::~RecordingManager() {
    default_output_watch_.reset();
    lane_quiet_watch_.reset();
    recording_state_->cleanup();
    stream_manager_.reset();
    pipeline_manager_.reset();
    recording_saver_.reset();
    device_monitor_.reset();
    device_event_receiver_.reset();
    recording_state_.reset();
}

// Each flag converts to 0 or 1, so a microphone stream without a system stream gives 1 and both
// give 2.
std::size_t RecordingManager::active_stream_count() const {
    return std::size_t(stream_manager_->has_microphone_stream()) +
           std::size_t(stream_manager_->has_system_stream());
}

Result<void> RecordingManager::open_capture(SharedAudioDevice microphone, SharedAudioDevice system,
                                            bool system_named) {
    LOG_INFO("Opening the recording's capture");
    microphone_ = std::move(microphone);
    system_ = std::move(system);
    system_named_ = system_named;
    // Decided once for the whole recording, from the backend set at this moment. A named output
    // under ScreenCaptureKit gives true; the same output under another backend, or an unnamed one
    // under ScreenCaptureKit, gives false. lane_capture and follows_default_output rely on it
    // later.
    named_output_stays_ =
        system_named && audio::backend_config().get() == audio::AudioCaptureBackend::ScreenCaptureKit;
    // The state runs and the pipeline's input is open before any stream starts, so the first
    // blocks already find a queue to wait in.
    recording_state_->start_recording();
    pipeline_manager_->open_input(recording_state_);
    // The lanes open one after the other and each delivers its first block when its server does: the
    // timeline starts at the earliest of them, waiting for the lanes that opened.
    recording_state_->await_first_blocks_of(microphone_ != nullptr, system_ != nullptr);
    // The expectation set above comes from the devices asked for. The call after this one narrows
    // it to the streams that exist: if both lanes were asked for and only the system lane opened,
    // the timeline no longer waits for a microphone block.
    auto started = stream_manager_->start_streams(microphone_, system_, system_named_);
    recording_state_->await_first_blocks_of(stream_manager_->has_microphone_stream(),
                                            stream_manager_->has_system_stream());
    // What the computer plays is recorded wherever it plays: from the output the lane opened on, the lane
    // follows the default, also while the rest of the start gets ready.
    if (started && system_ && default_output_listener_)
        default_output_watch_ = std::make_unique<audio::DefaultOutputWatch>(
            environment_.platform, stream_manager_->opened_uid(audio::recording_state::DeviceType::System),
            default_output_listener_);
    // On an error the state stays started; nothing is undone here, so the stop steps or the
    // destructor have to end it.
    return started;
}

// Attaches the consumers to the capture that already runs: the saver first, then the pipeline that
// feeds it, then the two observers. An early error return leaves the streams open for the caller
// to stop.
Result<SpeechSegmentReceiver> RecordingManager::start_recording() {
    LOG_INFO("Starting recording manager");
    // The sending end goes to the pipeline below, and the receiving end is handed to the caller as
    // the result.
    auto [transcription_sender, transcription_receiver] = speech_segment_queue();

    // A folder that cannot be made would drop every window: refuse the start instead.
    auto saver_sender = recording_saver_->start_accumulation();
    if (!saver_sender) return std::move(saver_sender).take_error();
    // The saver is shared and may outlive this object, so the reporter holds the state weakly.
    // Once the state is gone, a reported error is dropped instead of keeping the state alive.
    std::weak_ptr<RecordingState> weak_state = recording_state_;
    recording_saver_->set_audio_error_reporter([weak_state](AudioError error) {
        if (auto state = weak_state.lock()) state->report_error(error);
    });

    // The lanes begin with the placeholder names and an Unknown kind, and only a lane with a
    // device is overwritten. A recording with a microphone alone keeps kNoSystemAudioName for the
    // system lane.
    PipelineDevices devices{std::string(kNoMicrophoneName), InputDeviceKind::Unknown,
                            std::string(kNoSystemAudioName), InputDeviceKind::Unknown};
    if (microphone_) {
        devices.mic_name = microphone_->name;
        devices.mic_kind = detect_input_device_kind(environment_.platform.get(), microphone_->name,
                                                    kKindBufferFrames, kRecordingSampleRate);
    }
    if (system_) {
        devices.system_name = system_->name;
        devices.system_kind = detect_input_device_kind(environment_.platform.get(), system_->name,
                                                       kKindBufferFrames, kRecordingSampleRate);
    }
    // The saver gets no name at all for a missing lane, not the placeholder that the pipeline
    // receives.
    recording_saver_->set_device_info(microphone_ ? std::optional(microphone_->name) : std::nullopt,
                                      system_ ? std::optional(system_->name) : std::nullopt);

    auto started =
        pipeline_manager_->start(recording_state_, std::move(transcription_sender), kRecordingSampleRate,
                                 std::move(saver_sender).value(), devices, environment_.segmenter_factory);
    if (!started) return std::move(started).take_error();

    // Monitoring is optional: when it fails to start, the recording goes on with a warning,
    // whereas a saver or pipeline failure above refuses the start.
    if (device_monitor_) {
        if (auto monitoring = device_monitor_->start_monitoring(microphone_, system_, device_check_listener_);
            !monitoring)
            LOG_WARN("Failed to start device monitoring: {}", monitoring.error());
        else
            LOG_INFO("✅ Device monitoring started");
    }
    // Created last, so each early return above leaves it null; quiet_lanes(), lane_gaps() and the
    // stop test for that.
    lane_quiet_watch_ = std::make_unique<LaneQuietWatch>(environment_.platform, recording_state_,
                                                         recording_saver_, lane_quiet_listener_);
    LOG_INFO("Recording manager started successfully with {} active streams", active_stream_count());
    return std::move(transcription_receiver);
}

std::optional<DeviceEvent> RecordingManager::poll_device_events() {
    if (!device_event_receiver_) return std::nullopt;
    return device_event_receiver_->try_recv();
}

Result<bool> RecordingManager::attempt_device_reconnect(const std::string& device_name,
                                                        DeviceMonitorType device_type) {
    LOG_INFO("🔄 Attempting to reconnect device: {} ({})", device_name,
             device_monitor_type_name(device_type));
    auto listed = list_audio_devices(*environment_.platform);
    if (!listed) return std::move(listed).take_error();
    const auto direction = direction_of(device_type);
    const AudioDevice* found = find_listed(*listed, device_name, direction);
    if (!found) {
        LOG_WARN("❌ Device '{}' not yet available", device_name);
        return false;
    }
    LOG_INFO("✅ Device '{}' found, recreating stream...", device_name);
    // The device is copied out of the list, because `found` points into a local vector while the
    // stream may hold the device for longer.
    auto device = std::make_shared<const AudioDevice>(*found);

    // Only this device's lane is reopened: the other lane's stream goes on, so none of its audio is lost.
    const auto lane = lane_of(device_type);
    // The old stream is closed before the new one opens, unlike in follow_default_output, so the
    // lane records nothing meanwhile. The pause blocks the calling thread for reconnect_delay, 100
    // ms unless the environment says otherwise.
    stream_manager_->stop_stream(lane);
    std::this_thread::sleep_for(environment_.reconnect_delay);
    if (auto started = stream_manager_->start_stream(lane, device); !started) {
        // A device that flapped away again meanwhile is not back yet; one still listed cannot be opened.
        auto now = list_audio_devices(*environment_.platform);
        // If this second listing itself fails, the device counts as still listed and the error
        // from opening it is returned, not false.
        if (now && !find_listed(*now, device_name, direction)) {
            LOG_WARN("❌ Device '{}' went away again before it could be opened", device_name);
            return false;
        }
        LOG_ERROR("❌ Failed to reopen the {} stream of '{}': {}",
                  audio::recording_state::device_type_name(lane), device_name, started.error());
        return std::move(started).take_error();
    }
    if (device_type == DeviceMonitorType::Microphone)
        LOG_INFO("✅ Microphone reconnected successfully");
    else
        LOG_INFO("✅ System audio reconnected successfully");
    return true;
}

bool RecordingManager::has_stream_on(audio::recording_state::DeviceType lane) const {
    return lane == audio::recording_state::DeviceType::Microphone ? stream_manager_->has_microphone_stream()
                                                                  : stream_manager_->has_system_stream();
}

// The checks run from worst to best, and the first that applies wins. A lane without a stream is
// never asked about its device, and a stream whose device is gone is DeviceGone even if it last
// recorded another output.
DeviceReturnWatch::Lane RecordingManager::lane_capture(audio::recording_state::DeviceType lane) const {
    if (!has_stream_on(lane)) return DeviceReturnWatch::Lane::NoStream;
    if (stream_manager_->device_gone(lane)) return DeviceReturnWatch::Lane::DeviceGone;
    if (lane == audio::recording_state::DeviceType::System && named_output_stays_) {
        // With 'A' chosen by name and the lane now recording the default 'B', the result is
        // Elsewhere, which sends a returning 'A' through return_to_named_output. A lane with no
        // current device counts as elsewhere too.
        const auto current = recording_state_->get_system_device();
        if (!current || current->name != system_->name) return DeviceReturnWatch::Lane::Elsewhere;
    }
    return DeviceReturnWatch::Lane::Live;
}

Result<bool> RecordingManager::return_to_named_output() {
    auto listed = list_audio_devices(*environment_.platform);
    if (!listed) return std::move(listed).take_error();
    // `system_` still holds the output chosen at the start, because follow_default_output moves
    // the stream without changing this field.
    const AudioDevice* found = find_listed(*listed, system_->name, configuration::DeviceDirection::Output);
    if (!found) return false;
    LOG_INFO("🔊 The system lane goes back to '{}', the output chosen by name", system_->name);
    // No stop_stream comes first: the lane is recording the default, and a named output that
    // cannot be opened must not cost it that stream.
    if (auto started = stream_manager_->start_stream(audio::recording_state::DeviceType::System,
                                                     std::make_shared<const AudioDevice>(*found));
        !started)
        return std::move(started).take_error();
    return true;
}

std::vector<DeviceReturn> RecordingManager::reopen_returned_devices(
    const std::vector<audio::DevicePresence>& checked) {
    std::vector<DeviceReturn> returns;
    if (!recording_state_->is_recording()) return returns;
    for (const auto& device : checked) {
        const auto lane = lane_of(device.device_type);
        // Taken before the attempt and used for the rest of the pass: it picks the way back and
        // later decides how a failure is handled, even though the attempt may have changed the
        // lane.
        const auto capture = lane_capture(lane);
        if (!device_returns_.due(device.device_type, capture, device.present)) continue;
        LOG_INFO("🔌 Device '{}' ({}) is back; reopening its capture", device.device_name,
                 device_monitor_type_name(device.device_type));
        auto reopened = capture == DeviceReturnWatch::Lane::Elsewhere
                            ? return_to_named_output()
                            : attempt_device_reconnect(device.device_name, device.device_type);
        // False means the device left the list again between the check and the attempt. It is put
        // up for another try and nothing is reported, so the caller hears only of settled
        // outcomes.
        if (reopened && !*reopened) {
            device_returns_.retry(device.device_type);
            continue;
        }
        // An open error is held back while retrying() still allows another try. Once it does not,
        // the same error falls through and is reported as a failure. A lane that is Elsewhere
        // skips this, since it still has a stream.
        if (!reopened && capture != DeviceReturnWatch::Lane::Elsewhere &&
            device_returns_.retrying(device.device_type)) {
            LOG_INFO("⏳ Device '{}' is listed but could not be opened yet ({}); trying again",
                     device.device_name, reopened.error());
            device_returns_.retry(device.device_type);
            continue;
        }
        DeviceReturn outcome{device.device_type, device.device_name, std::nullopt, false};
        if (!reopened) {
            LOG_WARN("⚠️ Device '{}' is back but could not be reopened: {}", device.device_name,
                     reopened.error());
            outcome.failure = reopened.error();
            // Marked only for a lane that keeps recording the default: its state would still read
            // Elsewhere at the next check, so the watch has to be told of the refusal.
            if (capture == DeviceReturnWatch::Lane::Elsewhere) device_returns_.refused(device.device_type);
        }
        const auto other = device.device_type == DeviceMonitorType::Microphone
                               ? audio::recording_state::DeviceType::System
                               : audio::recording_state::DeviceType::Microphone;
        // Asked after the attempt. A stream that exists but has lost its device does not count as
        // recording.
        outcome.other_lane_recording = has_stream_on(other) && !stream_manager_->device_gone(other);
        returns.push_back(std::move(outcome));
    }
    return returns;
}

std::optional<OutputFollow> RecordingManager::follow_default_output(const audio::DeviceInfo& output) {
    // Without a system device the recording has no such lane, and an output without a name could
    // be neither compared nor opened.
    if (!recording_state_->is_recording() || !system_ || !output.name) return std::nullopt;
    const auto lane = audio::recording_state::DeviceType::System;
    const auto current = recording_state_->get_system_device();
    // A capture that lost its output and is still opening itself again records nothing: the new default
    // is its return, even when it bears the lost one's name (a headset's other profile).
    const bool live = has_stream_on(lane) && !stream_manager_->device_gone(lane) &&
                      !recording_state_->lane_activity().lost(lane);
    // A live lane on 'Speakers' ignores a new default 'Speakers'; a lane that lost its capture
    // goes on and opens it again under the same name.
    if (live && current && current->name == *output.name) return std::nullopt;

    OutputFollow follow;
    follow.lane = DeviceReturn{DeviceMonitorType::SystemAudio, *output.name, std::nullopt, false};
    if (current) {
        follow.previous_device = current->name;
        auto listed = list_audio_devices(*environment_.platform);
        // Needs a live lane as well as a listed device. A lost output that is still listed gives
        // false, so the move is told as a return and not as a switch; a failed listing gives false
        // too.
        follow.previous_listed =
            live && listed && find_listed(*listed, current->name, configuration::DeviceDirection::Output);
    }
    LOG_INFO("🔊 The system lane follows the default output to '{}' (from '{}', {})", *output.name,
             follow.previous_device.value_or("none"), follow.previous_listed ? "still listed" : "gone");
    auto device = std::make_shared<const AudioDevice>(
        AudioDevice{*output.name, configuration::DeviceDirection::Output});
    // The new stream opens before the old one closes: an output that cannot be opened leaves the lane where
    // it was.
    if (auto started = stream_manager_->start_stream(lane, device); !started) {
        LOG_WARN("⚠️ The system lane could not be opened on '{}': {}", *output.name, started.error());
        // A failed move is still returned to the caller, carrying the name of the output that was
        // asked for and the reason.
        follow.lane.failure = started.error();
    } else {
        // A switch is told only to an output the lane opened and records. One gone again before the lane
        // had it (a default that lasted a moment) leaves a capture that opens itself again on the default of
        // then and tells where; the tap opens the default of now, maybe the output the lane had already.
        const auto now_on = recording_state_->get_system_device();
        if (!stream_manager_->records(lane)) {
            LOG_INFO("🔊 '{}' went away before the system lane recorded it; the lane opens itself again",
                     now_on ? now_on->name : *output.name);
            return std::nullopt;
        }
        // The name is replaced by the output the lane really opened, which may differ from the one
        // announced.
        if (now_on) follow.lane.device_name = now_on->name;
        // Only a lane that was live is silent here. Going from 'A' to 'A' after a loss has
        // previous_listed false, so it is reported and the caller learns that the lane records
        // again.
        if (follow.previous_listed && follow.previous_device == follow.lane.device_name) {
            LOG_INFO("🔊 The system lane records '{}' as before", follow.lane.device_name);
            return std::nullopt;
        }
    }
    follow.lane.other_lane_recording =
        has_stream_on(audio::recording_state::DeviceType::Microphone) &&
        !stream_manager_->device_gone(audio::recording_state::DeviceType::Microphone);
    return follow;
}

bool RecordingManager::follows_default_output() const {
    if (!system_) return false;
    if (!named_output_stays_) return true;
    auto listed = list_audio_devices(*environment_.platform);
    // A failed listing answers false: the named output is taken as present until a list shows that
    // it is gone.
    return listed && !find_listed(*listed, system_->name, configuration::DeviceDirection::Output);
}

void RecordingManager::look_at_default_output() {
    // There is no watch without a system lane or a listener, or once the stop has begun.
    if (default_output_watch_) default_output_watch_->look_now();
}

Result<void> RecordingManager::pause_recording() {
    LOG_INFO("Pausing recording");
    return recording_state_->pause_recording();
}

Result<void> RecordingManager::resume_recording() {
    LOG_INFO("Resuming recording");
    return recording_state_->resume_recording();
}

// The steps run from the source of the audio to its consumer, and a failure in one is logged
// without skipping the next, so the pipeline is flushed even if the streams did not stop properly.
void RecordingManager::stop_streams_and_force_flush() {
    LOG_INFO("🚀 Stopping recording streams with IMMEDIATE pipeline flush");
    default_output_watch_.reset();
    // Stopped while the state still runs, so it gets the length recorded so far, or 0.0 if there
    // is none. The watch is kept, not reset, and its gaps can still be read afterwards.
    if (lane_quiet_watch_)
        lane_quiet_watch_->stop(recording_state_->get_active_recording_duration().value_or(0.0));
    // Blocks the capture clocks hold were captured before the stop: they go into the lanes first.
    stream_manager_->drain_streams();
    recording_state_->stop_recording();
    if (auto stopped = stream_manager_->stop_streams(); !stopped)
        LOG_ERROR("Error stopping audio streams: {}", stopped.error());
    LOG_DEBUG("💨 Forcing pipeline to flush accumulated audio immediately");
    if (auto flushed =
            pipeline_manager_->force_flush_and_stop(recording_state_->get_active_recording_duration());
        !flushed)
        LOG_ERROR("Error during force flush: {}", flushed.error());
    LOG_INFO("✅ Recording streams stopped with immediate flush completed");
}

Result<void> RecordingManager::save_recording_data(AppHandle& app) {
    LOG_DEBUG("Saving recording with transcript chunks");
    const auto duration = recording_state_->get_active_recording_duration();
    LOG_INFO("Recording duration from state: {}s", duration ? fmt::format("Some({})", *duration) : "None");
    // Holds one of three things for the saver: On, Off, or the error from loading the preferences.
    // A load failure does not end the save here; the saver receives it and deals with it.
    Result<AutoSave> auto_save = AutoSave::On;
    if (auto preferences = load_recording_preferences(); !preferences)
        auto_save = std::move(preferences).take_error();
    else if (!preferences->auto_save)
        auto_save = AutoSave::Off;
    auto saved = recording_saver_->stop_and_save(app, duration, std::move(auto_save));
    if (!saved)
        LOG_ERROR("Failed to save recording: {}", saved.error());
    else if (*saved)
        LOG_INFO("Recording saved successfully to: {}", **saved);
    else
        LOG_DEBUG("Recording not saved (auto-save disabled or no audio data)");
    LOG_DEBUG("Recording save operation completed");
    // The result rests on losses() alone. A failed stop_and_save is logged above and reaches the
    // caller only through what the saver counts as lost.
    if (auto lost = recording_saver_->losses()) return make_error(*lost);
    return {};
}

}  // namespace tavelo::recording
