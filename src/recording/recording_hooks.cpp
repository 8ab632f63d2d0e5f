/*
 * Builds and holds the set of callbacks through which a recording reaches transcription, the
 * speech engines, the stored settings and the audio platform. One set makes transcription refuse
 * with an error. The other starts from it and puts real transcription in its place, turning each
 * transcript update into the segment form the saver takes. A single optional set behind a mutex is
 * the shared state: readers get a copy, and the refusing set is installed on the first read if
 * nothing was set before. A set meant to be in force from the start must therefore be installed
 * before a recording asks for it.
 */
#include "recording/recording_hooks.h"

#include "audio/platform_slot.h"
#include "core/app_handle.h"
#include "database/database_manager.h"
#include "database/query.h"
#include "database/records.h"
#include "parakeet_engine/engine_slot.h"
#include "parakeet_engine/parakeet_engine.h"
#include "transcription/model_readiness.h"
#include "transcription/speech_transcription.h"
#include "transcription/transcript_update.h"
#include "transcription/transcription_state.h"
#include "transcription/transcription_task.h"
#include "whisper_engine/engine_slot.h"
#include "whisper_engine/whisper_engine.h"

#include <fmt/format.h>

#include <mutex>

using tavelo::core::AppHandle;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::recording {

namespace recording_saver = meeting_files::recording_saver;
using audio::shared_audio_platform;
using meeting_files::RecordingSaverOptions;
using speech_pipeline::create_vad_segmenter;
using speech_pipeline::SpeechSegmentReceiver;

namespace {

// This pair stands in for a missing settings row and for a stored provider of "default".
constexpr const char* kDefaultSummaryProvider = "default";
constexpr const char* kDefaultSummaryModel = "deepseek/deepseek-chat-v3-0324";

// Adapts the engine to the interface the stop uses. The shared pointer keeps the engine alive as
// long as the adapter, even if its slot is emptied meanwhile.
class WhisperUnload final : public UnloadableEngine {
public:
    explicit WhisperUnload(std::shared_ptr<whisper_engine::WhisperEngine> engine)
        : engine_(std::move(engine)) {}
    std::optional<std::string> get_current_model() override { return engine_->get_current_model(); }
    bool unload_model() override { return engine_->unload_model(); }

private:
    std::shared_ptr<whisper_engine::WhisperEngine> engine_;
};

// Counterpart of WhisperUnload for the other engine slot, with the same shared ownership.
class ParakeetUnload final : public UnloadableEngine {
public:
    explicit ParakeetUnload(std::shared_ptr<parakeet_engine::ParakeetEngine> engine)
        : engine_(std::move(engine)) {}
    std::optional<std::string> get_current_model() override { return engine_->get_current_model(); }
    bool unload_model() override { return engine_->unload_model(); }

private:
    std::shared_ptr<parakeet_engine::ParakeetEngine> engine_;
};

// Turns an absent database state into an error, so the readers below fail with a text instead of
// dereferencing null.
Result<std::shared_ptr<database::AppState>> app_state(AppHandle& app) {
    auto state = app.managed().try_get<database::AppState>();
    if (!state) return make_error("state() called before manage() for tavelo::db::AppState");
    return state;
}

// An unreadable table is an error, while a readable table without a row yields localWhisper with
// "small". The inner optional is therefore filled on every successful path here.
Result<std::optional<ProviderAndModel>> read_transcript_row(AppHandle& app) {
    auto state = app_state(app);
    if (!state) return std::move(state).take_error();
    // The row only; the keys live in the credential store and stay untouched.
    auto row = database::query_optional<database::TranscriptSetting>(
        (*state)->db.pool(), "SELECT * FROM transcript_settings LIMIT 1");
    if (!row) return std::move(row).take_error();
    if (!*row) return std::optional<ProviderAndModel>(ProviderAndModel{"localWhisper", "small"});
    return std::optional<ProviderAndModel>(ProviderAndModel{(*row)->provider, (*row)->model});
}

Result<ProviderAndModel> read_model_row(AppHandle& app) {
    auto state = app_state(app);
    if (!state) return std::move(state).take_error();
    // Not SettingsRepository::get_model_config: that one also fetches the gateway key.
    auto row =
        database::query_optional<database::Setting>((*state)->db.pool(), "SELECT * FROM settings LIMIT 1");
    if (!row) return std::move(row).take_error();
    // The provider "default" discards the row's own model too: a row holding "default" and "abc"
    // yields the constant pair, not "abc".
    if (!*row || (*row)->provider == kDefaultSummaryProvider)
        return ProviderAndModel{kDefaultSummaryProvider, kDefaultSummaryModel};
    return ProviderAndModel{(*row)->provider, (*row)->model};
}

// Guards g_hooks. It is not recursive, so no hook may be called while it is held.
std::mutex g_hooks_mutex;
std::optional<RecordingHooks> g_hooks;

}  // namespace

// Live segments and those of transcribe_speech both pass through here, so they get ids by the same
// rule: sequence_id 7 becomes "seg_7". The update's timestamp goes into display_time, apart from
// the start and end within the audio.
recording_saver::SavedTranscriptSegment saver_segment(const transcription::TranscriptUpdate& update) {
    recording_saver::SavedTranscriptSegment segment;
    segment.sequence_id = update.sequence_id;
    segment.id = fmt::format("seg_{}", update.sequence_id);
    segment.text = update.text;
    segment.audio_start_time = update.audio_start_time;
    segment.audio_end_time = update.audio_end_time;
    segment.duration = update.duration;
    segment.display_time = update.timestamp;
    segment.confidence = update.confidence;
    return segment;
}

// The entries before_start_claim, recording_changed and meeting_ended stay empty. Calling an empty
// std::function throws, so callers must test these first.
RecordingHooks default_recording_hooks() {
    RecordingHooks hooks;
    hooks.validate_transcription_model_ready = [](AppHandle&) -> Result<void> {
        return make_error("Transcription is not available in this build");
    };
    hooks.start_transcription_task = [](AppHandle&, SpeechSegmentReceiver receiver, TranscriptSegmentSink) {
        // Never reached while readiness refuses; drains so the stop still ends.
        auto shared = std::make_shared<SpeechSegmentReceiver>(std::move(receiver));
        return TranscriptionTask{[shared]() -> Result<void> {
            while (shared->receive()) {}
            return {};
        }};
    };
    hooks.transcribe_speech =
        [](AppHandle&,
           std::vector<audio::AudioChunk>) -> Result<std::vector<recording_saver::SavedTranscriptSegment>> {
        return make_error("Transcription is not available in this build");
    };
    hooks.reset_speech_detected = [] {};
    hooks.pending_transcriptions = [] { return std::uint64_t{0}; };
    hooks.read_transcript_config = read_transcript_row;
    hooks.read_model_config = read_model_row;
    hooks.whisper_engine = []() -> std::shared_ptr<UnloadableEngine> {
        auto engine = whisper_engine::commands::current_engine();
        // An empty slot must give null here, because an adapter around a null engine would crash
        // on its first call.
        if (!engine) return nullptr;
        return std::make_shared<WhisperUnload>(std::move(engine));
    };
    hooks.parakeet_engine = []() -> std::shared_ptr<UnloadableEngine> {
        auto engine = parakeet_engine::commands::current_engine();
        if (!engine) return nullptr;
        return std::make_shared<ParakeetUnload>(std::move(engine));
    };
    hooks.platform = [](AppHandle& app) { return shared_audio_platform(app); };
    hooks.saver_options = [] { return RecordingSaverOptions{}; };
    hooks.segmenter_factory = create_vad_segmenter;
    return hooks;
}

// Starts from the defaults, so entries not replaced here, such as the settings readers, engines,
// platform and segmenter, behave the same in both sets.
RecordingHooks transcribing_recording_hooks() {
    auto hooks = default_recording_hooks();
    hooks.validate_transcription_model_ready = [](AppHandle& app) {
        return transcription::validate_transcription_model_ready(app);
    };
    hooks.start_transcription_task = [](AppHandle& app, SpeechSegmentReceiver receiver,
                                        TranscriptSegmentSink sink) {
        auto handle = transcription::start_transcription_task(
            app, std::move(receiver),
            [sink = std::move(sink)](const transcription::TranscriptUpdate& update) {
                sink(saver_segment(update));
            });
        return TranscriptionTask{[handle]() -> Result<void> {
            // With no task behind the handle there is nothing to wait for, which counts as a
            // normal end.
            if (!handle.valid()) return {};
            return handle.wait();
        }};
    };
    hooks.transcribe_speech = [](AppHandle& app, std::vector<audio::AudioChunk> segments)
        -> Result<std::vector<recording_saver::SavedTranscriptSegment>> {
        auto updates = transcription::transcribe_speech_segments(app, std::move(segments));
        // An error fails the whole batch; otherwise the segments keep the order of the updates.
        if (!updates) return std::move(updates).take_error();
        std::vector<recording_saver::SavedTranscriptSegment> saved;
        for (const auto& update : *updates) saved.push_back(saver_segment(update));
        return saved;
    };
    hooks.reset_speech_detected = [] { transcription::reset_speech_detected_flag(); };
    hooks.pending_transcriptions = [] {
        return transcription::current_transcription_status().chunks_in_queue;
    };
    return hooks;
}

// The hook is copied under the lock and called after its release, because a hook that itself asks
// for recording_hooks() would otherwise deadlock. If nothing is installed yet, the call does
// nothing.
void notify_recording_changed(AppHandle& app) {
    std::function<void(AppHandle&)> changed;
    {
        std::lock_guard lock(g_hooks_mutex);
        if (g_hooks) changed = g_hooks->recording_changed;
    }
    if (changed) changed(app);
}

// Callers hold their own copy, so a later set_recording_hooks does not change the hooks of work
// already using one.
RecordingHooks recording_hooks() {
    std::lock_guard lock(g_hooks_mutex);
    if (!g_hooks) g_hooks = default_recording_hooks();
    return *g_hooks;
}

// Replaces the whole set without merging. To change one entry, start from a complete set, as
// transcribing_recording_hooks does, or the other entries end up empty.
void set_recording_hooks(RecordingHooks hooks) {
    std::lock_guard lock(g_hooks_mutex);
    g_hooks = std::move(hooks);
}

}  // namespace tavelo::recording
