#pragma once

// The recording's handle on its pipeline task: `open_input` gives the recording state the pipeline's input
// queue, so capture can run before the pipeline is built; `start` builds the pipeline and runs it on its
// own thread, from the first block queued; `force_flush_and_stop` sends the flush signals, closes the input
// and waits for the end, after which every speech segment and every mixed window has been queued and both
// queues are closed.

#include "audio/recording_state.h"
#include "speech_pipeline/audio_pipeline.h"

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace tavelo::speech_pipeline {

class AudioPipelineManager {
public:
    AudioPipelineManager() = default;
    ~AudioPipelineManager();
    AudioPipelineManager(const AudioPipelineManager&) = delete;
    AudioPipelineManager& operator=(const AudioPipelineManager&) = delete;

    // What the capture delivers from now on waits in the queue until `start`; `start` opens the queue
    // itself when this was not called.
    void open_input(const std::shared_ptr<audio::RecordingState>& state);
    util::Result<void> start(const std::shared_ptr<audio::RecordingState>& state,
                             SpeechSegmentSender transcription_sender, std::uint32_t sample_rate,
                             std::optional<audio::AudioSender> recording_sender,
                             const PipelineDevices& devices,
                             const SpeechSegmenterFactory& segmenter_factory = create_vad_segmenter);
    // `timeline_end`: the recording's length in seconds; the mix is silent up to it where nothing came.
    util::Result<void> force_flush_and_stop(std::optional<double> timeline_end = std::nullopt);

private:
    struct OpenInput {
        audio::AudioSender sender;
        audio::AudioReceiver receiver;
    };
    std::optional<OpenInput> open_input_;  // from open_input until start
    std::optional<std::thread> pipeline_task_;
    std::optional<audio::AudioSender> input_sender_;
    std::shared_ptr<std::atomic<bool>> abandon_;
};

}  // namespace tavelo::speech_pipeline
