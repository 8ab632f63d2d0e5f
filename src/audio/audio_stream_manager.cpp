#include "audio/audio_stream_manager.h"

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

AudioStreamManager::~AudioStreamManager() { (void)stop_streams(); }

Result<void> AudioStreamManager::start_streams(SharedAudioDevice microphone, SharedAudioDevice system) {
    const auto backend = backend_config().get();
    LOG_INFO("🎙️ Starting audio streams with backend: {}", backend_name(backend));
    if (microphone) {
        LOG_INFO("🎤 Creating microphone stream (device input): {}", microphone->name);
        auto created = AudioStream::create(environment_, microphone, state_, DeviceType::Microphone);
        if (!created) {
            LOG_ERROR("❌ Failed to create microphone stream: {}", created.error());
            return std::move(created).take_error();
        }
        state_->set_microphone_device(microphone);
        microphone_stream_.reset();
        microphone_stream_.emplace(std::move(created).value());
        LOG_INFO("✅ Microphone stream created successfully");
    } else {
        LOG_INFO("ℹ️ No microphone device specified, skipping microphone stream");
    }

    if (system) {
        LOG_INFO("🔊 Creating system audio stream: {} (backend: {})", system->name, backend_name(backend));
        auto created = AudioStream::create(environment_, system, state_, DeviceType::System);
        if (!created) {
            LOG_WARN("⚠️ Failed to create system audio stream: {}", created.error());
        } else {
            state_->set_system_device(system);
            system_stream_.reset();
            system_stream_.emplace(std::move(created).value());
            LOG_INFO("✅ System audio stream created with {} backend", backend_name(backend));
        }
    } else {
        LOG_INFO("ℹ️ No system device specified, skipping system audio stream");
    }

    if (!microphone_stream_ && !system_stream_) return make_error("No audio streams could be created");
    return ok_result();
}

bool AudioStreamManager::device_gone(DeviceType lane) const {
    const auto& stream = lane == DeviceType::Microphone ? microphone_stream_ : system_stream_;
    return stream && stream->device_gone();
}

Result<void> AudioStreamManager::stop_streams() {
    LOG_INFO("Stopping all audio streams");
    if (auto stream = std::exchange(microphone_stream_, std::nullopt)) AudioStream::stop(std::move(*stream));
    if (auto stream = std::exchange(system_stream_, std::nullopt)) AudioStream::stop(std::move(*stream));
    LOG_INFO("All audio streams stopped successfully");
    return ok_result();
}

}  // namespace tavelo::audio
