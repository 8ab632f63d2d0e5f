/*
 * Runs the audio pipeline on its own thread and ends it in order. One channel joins the two sides:
 * the recording state gets a sender, the pipeline takes the receiver, and the manager keeps a
 * second sender for as long as a run lasts. A stop puts flush signals behind the audio already
 * queued, drops that sender and joins the thread. Destruction, or a start over a running task,
 * sets the shared abandon flag instead and sends no signals.
 */
#include "speech_pipeline/audio_pipeline_manager.h"

#include "core/logging/log.h"
#include "util/own_thread.h"

#include <limits>

using tavelo::util::Result;

namespace tavelo::speech_pipeline {

namespace recording_state = audio::recording_state;
using audio::AudioChunk;
using audio::AudioSender;
using audio::RecordingState;
using audio::unbounded_audio_channel;

namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::pipeline";

// A flush signal is an AudioChunk without samples, so it travels the same queue as the audio; the
// timeline end takes the chunk's second field.
AudioChunk flush_signal(std::uint64_t chunk_id, double timeline_end = 0.0) {
    return AudioChunk{
        {}, timeline_end, chunk_id, kSpeechSegmentRate, recording_state::DeviceType::Microphone};
}

}  // namespace

AudioPipelineManager::~AudioPipelineManager() {
    // Dropped without a stop: the thread ends at its next idle wait, whatever senders remain.
    input_sender_.reset();
    if (abandon_) *abandon_ = true;
    if (pipeline_task_ && pipeline_task_->joinable()) pipeline_task_->join();
}

void AudioPipelineManager::open_input(const std::shared_ptr<RecordingState>& state) {
    auto [sender, receiver] = unbounded_audio_channel();
    // The sender is passed to the state before the move below empties it. A second call replaces
    // the pair still waiting.
    state->set_audio_sender(sender);
    open_input_.emplace(OpenInput{std::move(sender), std::move(receiver)});
}

Result<void> AudioPipelineManager::start(const std::shared_ptr<RecordingState>& state,
                                         SpeechSegmentSender transcription_sender, std::uint32_t sample_rate,
                                         std::optional<AudioSender> recording_sender,
                                         const PipelineDevices& devices,
                                         const SpeechSegmenterFactory& segmenter_factory) {
    LOG_INFO("🎙️ Starting pipeline with device info:");
    LOG_INFO("   Microphone: '{}' ({})", devices.mic_name, input_device_kind_name(devices.mic_kind));
    LOG_INFO("   System Audio: '{}' ({})", devices.system_name, input_device_kind_name(devices.system_kind));
    if (!open_input_) open_input(state);
    // Taking the pair empties open_input_, so a later start opens a new channel instead of reusing
    // a receiver already given away.
    auto [sender, receiver] = *std::exchange(open_input_, std::nullopt);
    auto pipeline = AudioPipeline::create(std::move(receiver), std::move(transcription_sender), sample_rate,
                                          devices, segmenter_factory);
    if (!pipeline) return std::move(pipeline).take_error();
    (*pipeline)->set_recording_sender(std::move(recording_sender));

    // The old thread must be joined before emplace replaces it, because destroying a joinable
    // std::thread terminates the process.
    if (pipeline_task_ && pipeline_task_->joinable()) {
        // Started again without a stop: the earlier task ends at its next idle wait, as on destruction.
        input_sender_.reset();
        if (abandon_) *abandon_ = true;
        pipeline_task_->join();
    }
    // Each run gets its own flag, since an earlier one may already be true; the closure shares
    // ownership of it.
    abandon_ = std::make_shared<std::atomic<bool>>(false);
    pipeline_task_.emplace(util::start_thread(
        "pipeline", [p = std::shared_ptr<AudioPipeline>(std::move(pipeline).value()), abandon = abandon_] {
            try {
                p->run(*abandon);
            } catch (const std::exception& error) {
                LOG_ERROR("Pipeline task failed: {}", error.what());
            }
        }));
    input_sender_ = std::move(sender);
    LOG_INFO("Audio pipeline manager started with mixed audio recording");
    return {};
}

Result<void> AudioPipelineManager::force_flush_and_stop(std::optional<double> timeline_end) {
    LOG_INFO("🚀 Force flushing pipeline - processing ALL accumulated audio immediately");
    // Without a sender (never started, or already stopped) no signal is sent, and the call still
    // succeeds.
    if (input_sender_) {
        constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
        if (auto sent = input_sender_->send(flush_signal(kMax, timeline_end.value_or(0.0))); !sent) {
            LOG_WARN("Failed to send flush signal: {}", sent.error());
        } else {
            LOG_INFO("📤 Sent flush signal to pipeline");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Only the first signal above carries timeline_end; these three carry 0.0.
            for (std::uint64_t id : {kMax, kMax - 1, kMax - 2}) (void)input_sender_->send(flush_signal(id));
            LOG_INFO("📤 Sent additional flush signals for reliability");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    input_sender_.reset();
    if (pipeline_task_) {
        if (pipeline_task_->joinable()) pipeline_task_->join();
        pipeline_task_.reset();
    }
    return {};
}

}  // namespace tavelo::speech_pipeline
