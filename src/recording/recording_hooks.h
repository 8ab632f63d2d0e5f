#pragma once

// What a recording needs from other rooms (transcription, the engines, the stored settings), whom it
// tells of its changes (tray, analytics: installed by the composition root, never called directly), and
// where each recording gets its platform, saver options and segmenter. Tests replace single entries.

#include "audio/audio_chunk.h"
#include "audio/audio_platform.h"
#include "audio/device_monitor.h"
#include "meeting_files/recording_saver.h"
#include "recording/meeting_ended_figures.h"
#include "speech_pipeline/speech_segment_queue.h"
#include "speech_pipeline/speech_segmenter.h"
#include "util/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::transcription {
struct TranscriptUpdate;
}

namespace tavelo::recording {

// A running transcription task. `wait` returns once the segment queue is closed and every queued segment
// has been transcribed; an error text when the task ended abnormally.
struct TranscriptionTask {
    std::function<util::Result<void>()> wait;
};

// An engine whose model the stop unloads once transcription has drained.
class UnloadableEngine {
public:
    virtual ~UnloadableEngine() = default;
    virtual std::optional<std::string> get_current_model() = 0;
    virtual bool unload_model() = 0;  // true when a model was loaded
};

// Where the transcription task hands each transcribed segment in-process: the recording's saver.
using TranscriptSegmentSink = std::function<void(meeting_files::recording_saver::SavedTranscriptSegment)>;

struct ProviderAndModel {
    std::string provider;
    std::string model;
};

struct RecordingHooks {
    // Readiness of the engine the stored provider chooses; its error text is passed on unchanged.
    std::function<util::Result<void>(core::AppHandle&)> validate_transcription_model_ready;
    // Starts the transcription of one recording's speech segments; hands each segment to the sink and
    // emits `transcript-update` for the pages.
    std::function<TranscriptionTask(core::AppHandle&, speech_pipeline::SpeechSegmentReceiver,
                                    TranscriptSegmentSink)>
        start_transcription_task;
    // Speech segments outside a recording (the audio a recovered recording kept past its last stored
    // segment) to the saver's segments, with the configured engine and no page event per segment; the
    // segments' `id` and `sequence_id` are the caller's.
    std::function<util::Result<std::vector<meeting_files::recording_saver::SavedTranscriptSegment>>(
        core::AppHandle&, std::vector<audio::AudioChunk>)>
        transcribe_speech;
    // Segments the running transcription has not finished yet (what a bounded stop leaves behind).
    std::function<std::uint64_t()> pending_transcriptions;
    // SPEECH_DETECTED_EMITTED back to false.
    std::function<void()> reset_speech_detected;
    // Provider and model only: no API key is read (none; an error when unreadable).
    std::function<util::Result<std::optional<ProviderAndModel>>(core::AppHandle&)> read_transcript_config;
    std::function<util::Result<ProviderAndModel>(core::AppHandle&)> read_model_config;
    // WHISPER_ENGINE and PARAKEET_ENGINE; null when empty.
    std::function<std::shared_ptr<UnloadableEngine>()> whisper_engine;
    std::function<std::shared_ptr<UnloadableEngine>()> parakeet_engine;

    // Told as a start is about to claim the recording (test aids hold it there); optional.
    std::function<void(core::AppHandle&)> before_start_claim;
    // Told after a recording started, paused, resumed or stopped (the tray's menu); optional.
    std::function<void(core::AppHandle&)> recording_changed;
    // Told the figures of each stopped recording (analytics); optional.
    std::function<util::Result<void>(const recording::MeetingEndedFigures&)> meeting_ended;

    std::function<std::shared_ptr<audio::AudioPlatform>(core::AppHandle&)> platform;
    std::function<meeting_files::RecordingSaverOptions()> saver_options;
    speech_pipeline::SpeechSegmenterFactory segmenter_factory;
    audio::AudioDeviceMonitor::Timing monitor_timing;
};

// The hooks in force (a copy); the defaults until `set_recording_hooks`.
RecordingHooks recording_hooks();
void set_recording_hooks(RecordingHooks hooks);
RecordingHooks default_recording_hooks();
// The defaults with the transcription room's readiness check, task and speech-detected reset.
RecordingHooks transcribing_recording_hooks();

// The saver's segment for one transcript update.
meeting_files::recording_saver::SavedTranscriptSegment saver_segment(
    const transcription::TranscriptUpdate& update);

// Calls the `recording_changed` hook in force, when there is one.
void notify_recording_changed(core::AppHandle& app);

}  // namespace tavelo::recording
