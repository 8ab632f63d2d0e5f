/*
 * Keeps up to two running captures, one for the microphone lane and one for the system lane, each
 * in its own optional slot. Starting both goes through the same single-lane step that later swaps
 * one lane's device, so a first open and a replacement share one path. That step opens the new
 * stream before it drops the old one, and a handover object shared by the two decides where the
 * lane changes owner. The queries read the slots, and an empty slot means the lane has no stream.
 */
#include "audio/audio_stream_manager.h"

#include "audio/capture/stream_cut.h"
#include "audio/capture_backend.h"
#include "audio/recording_state.h"
#include "core/logging/log.h"

using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;

namespace tavelo::audio {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::stream";
using recording_state::DeviceType;
}  // namespace

AudioStreamManager::AudioStreamManager(std::shared_ptr<RecordingState> state, StreamEnvironment environment)
    : state_(std::move(state)), environment_(std::move(environment)) {}

// The body runs before the members go, so the streams are released while `state_` and
// `environment_` still exist.
AudioStreamManager::~AudioStreamManager() { (void)stop_streams(); }

Result<void> AudioStreamManager::start_streams(SharedAudioDevice microphone, SharedAudioDevice system,
                                               bool named_system) {
    // Kept for later: a system stream started alone through `start_stream` follows the same
    // choice.
    named_system_ = named_system;
    // Serves the log lines only; `AudioStream::create` reads the configured backend again for
    // itself.
    const auto backend = backend_config().get();
    LOG_INFO("🎙️ Starting audio streams with backend: {}", backend_name(backend));
    if (microphone) {
        LOG_INFO("🎤 Creating microphone stream (device input): {}", microphone->name);
        if (auto started = start_stream(DeviceType::Microphone, microphone); !started) {
            LOG_ERROR("❌ Failed to create microphone stream: {}", started.error());
            // Returns before system audio is tried.
            return started;
        }
        LOG_INFO("✅ Microphone stream created successfully");
    } else {
        LOG_INFO("ℹ️ No microphone device specified, skipping microphone stream");
    }

    if (system) {
        LOG_INFO("🔊 Creating system audio stream: {} (backend: {})", system->name, backend_name(backend));
        // A failure here is only logged: with a microphone running the call still succeeds,
        // without one the check below turns it into an error.
        if (auto started = start_stream(DeviceType::System, system); !started)
            LOG_WARN("⚠️ Failed to create system audio stream: {}", started.error());
        else
            LOG_INFO("✅ System audio stream created with {} backend", backend_name(backend));
    } else {
        LOG_INFO("ℹ️ No system device specified, skipping system audio stream");
    }

    if (!microphone_stream_ && !system_stream_) return make_error("No audio streams could be created");
    return ok_result();
}

Result<void> AudioStreamManager::start_stream(DeviceType lane, SharedAudioDevice device) {
    auto& stream = slot(lane);
    // The stream it replaces keeps the lane until the new one's first captured sample, while the new one
    // opens and after: a failed or slow open loses none of the old one's audio.
    auto replaced = stream ? stream->hand_over() : nullptr;
    // Read before the new stream is opened, so it describes the old stream alone. When true,
    // `replaced` is set, which the wait below relies on.
    const bool old_delivers = stream && !stream->device_gone() && !state_->lane_activity().lost(lane);
    auto created = AudioStream::create(environment_, device, state_, lane,
                                       lane == DeviceType::System && named_system_, replaced);
    if (!created) {
        // The old stream stays in its slot and takes the lane back, so an error returned here can
        // still leave the lane recording.
        if (stream) stream->keep_lane();
        return std::move(created).take_error();
    }
    if (lane == DeviceType::Microphone)
        state_->set_microphone_device(created->device());
    else
        state_->set_system_device(created->device());
    // The old stream goes once it has captured up to the new one's first sample; a new stream that has not
    // delivered by then gets no more wait from it, nor does one that replaces a stream that lost its device.
    if (old_delivers) replaced->wait_handed_over(StreamCut::kLongestHold);
    // Dropping a device input puts what its clock holds into the lane; a polling task is only
    // asked to end and may still be finishing when `settle` runs.
    stream.reset();
    stream.emplace(std::move(created).value());
    if (replaced) replaced->settle(StreamCut::Settle::NewMayStillCome);
    return ok_result();
}

void AudioStreamManager::stop_stream(DeviceType lane) {
    // The slot is emptied before the stop begins, so a repeated call does nothing.
    if (auto stream = std::exchange(slot(lane), std::nullopt)) AudioStream::stop(std::move(*stream));
}

std::optional<AudioStream>& AudioStreamManager::slot(DeviceType lane) {
    return lane == DeviceType::Microphone ? microphone_stream_ : system_stream_;
}

bool AudioStreamManager::device_gone(DeviceType lane) const {
    const auto& stream = lane == DeviceType::Microphone ? microphone_stream_ : system_stream_;
    return stream && stream->device_gone();
}

bool AudioStreamManager::records(DeviceType lane) const {
    const auto& stream = lane == DeviceType::Microphone ? microphone_stream_ : system_stream_;
    // Differs from `!device_gone` while a tap reopens: its capture has ended but its device is not
    // yet given up, so both return false.
    return stream && !stream->capture_ended();
}

std::optional<std::string> AudioStreamManager::opened_uid(DeviceType lane) const {
    const auto& stream = lane == DeviceType::Microphone ? microphone_stream_ : system_stream_;
    if (!stream) return std::nullopt;
    return stream->opened_uid();
}

void AudioStreamManager::drain_streams() const {
    // Pointers, because an `AudioStream` can't be copied into the list.
    for (const auto* stream : {&microphone_stream_, &system_stream_})
        if (*stream) (*stream)->drain();
}

Result<void> AudioStreamManager::stop_streams() {
    LOG_INFO("Stopping all audio streams");
    stop_stream(DeviceType::Microphone);
    stop_stream(DeviceType::System);
    LOG_INFO("All audio streams stopped successfully");
    return ok_result();
}

}  // namespace tavelo::audio
