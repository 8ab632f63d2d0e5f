#include "recording/staged_stop.h"

#include "core/app_handle.h"
#include "core/logging/log.h"
#include "recording/recording_hooks.h"
#include "recording/recording_import.h"
#include "recording/recording_meeting.h"
#include "recording/recording_slots.h"
#include "recording/recording_start.h"
#include "util/ascii.h"
#include "util/freed_memory.h"
#include "util/own_thread.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <future>
#include <memory>
#include <thread>

using tavelo::core::AppHandle;
using tavelo::util::ascii_lower;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::recording {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::recording_commands";

struct Stage {
    const char* name;
    const char* message;
    unsigned progress;
};
constexpr Stage kStoppingAudio{"stopping_audio", "Stopping audio capture...", 20};
constexpr Stage kProcessingTranscripts{"processing_transcripts", "Processing remaining transcript chunks...",
                                       40};
constexpr Stage kUnloadingModel{"unloading_model", "Unloading speech recognition model...", 70};
constexpr Stage kFinalizing{"finalizing", "Finalizing recording and cleaning up resources...", 90};
constexpr Stage kComplete{"complete", "Recording stopped successfully", 100};

void emit_stage(AppHandle& app, const Stage& stage) {
    app.emit("recording-shutdown-progress",
             shutdown_progress_payload(stage.name, stage.message, stage.progress));
}

// Emits the elapsed whole seconds every 500 ms while transcription drains; cancelled without a tick after.
class ProgressTicker {
public:
    explicit ProgressTicker(AppHandle& app) : thread_([this, &app] { run(app); }) {}
    ~ProgressTicker() {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    void run(AppHandle& app) {
        const auto started = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex_);
        while (!cv_.wait_for(lock, kShutdownTickerPeriod, [&] { return cancelled_; })) {
            const auto elapsed = std::uint64_t(
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
                    .count());
            Json payload = Json::object();
            payload["detailed"] = true;
            payload["elapsed_seconds"] = elapsed;
            payload["message"] = fmt::format("Processing transcripts... ({}s elapsed)", elapsed);
            payload["progress"] = 40;
            payload["stage"] = "processing_transcripts";
            app.emit("recording-shutdown-progress", payload);
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    bool cancelled_ = false;
    std::thread thread_;
};

void unload_model(AppHandle& app, const RecordingHooks& hooks) {
    auto config = hooks.read_transcript_config(app);
    const bool parakeet = config && *config && (*config)->provider == "parakeet";
    const char* label = parakeet ? "Parakeet" : "Whisper";
    LOG_INFO("{} Unloading {} model...", parakeet ? "🦜" : "🎤", label);
    auto engine = parakeet ? hooks.parakeet_engine() : hooks.whisper_engine();
    if (!engine) {
        LOG_WARN("⚠️ No {} engine found to unload model", label);
        return;
    }
    const auto model = engine->get_current_model().value_or("unknown");
    LOG_INFO("Current {} model before unload: '{}'", label, model);
    if (engine->unload_model())
        LOG_INFO("✅ {} model '{}' unloaded successfully", label, model);
    else
        LOG_WARN("⚠️ Failed to unload {} model '{}'", label, model);
}

void report_meeting_ended(AppHandle& app, const RecordingHooks& hooks, RecordingManager& manager) {
    const auto& state = *manager.state();
    const auto stats = state.get_stats();
    const auto total = state.get_recording_duration();
    const double active = state.get_active_recording_duration().value_or(0.0);
    const double paused = state.get_total_pause_duration();
    const auto segments = manager.saver().get_transcript_segments().size();
    const bool fatal = state.has_fatal_error();
    auto microphone = state.get_microphone_device();
    auto system = state.get_system_device();
    LOG_INFO("📊 Collecting analytics for meeting end");

    recording::MeetingEndedFigures figures;
    figures.transcription_provider = figures.transcription_model = "unknown";
    if (auto config = hooks.read_transcript_config(app); config && *config) {
        figures.transcription_provider = (*config)->provider;
        figures.transcription_model = (*config)->model;
    }
    figures.summary_provider = figures.summary_model = "unknown";
    if (auto config = hooks.read_model_config(app)) {
        figures.summary_provider = config->provider;
        figures.summary_model = config->model;
    }
    figures.total_duration_seconds = total;
    figures.active_duration_seconds = active;
    figures.pause_duration_seconds = paused;
    figures.microphone_device_type = microphone ? classify_device_type(microphone->name) : "Unknown";
    figures.system_audio_device_type = system ? classify_device_type(system->name) : "Unknown";
    figures.chunks_processed = stats.chunks_processed;
    figures.transcript_segments_count = segments;
    figures.had_fatal_error = fatal;
    if (!hooks.meeting_ended) return;
    if (auto tracked = hooks.meeting_ended(figures); !tracked)
        LOG_WARN("⚠️ Failed to track analytics: {}", tracked.error());
    else
        LOG_INFO("✅ Analytics tracked successfully for meeting end");
}

std::string debug_optional(const std::optional<std::string>& value) {
    return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Set when the program is ending: a stop the user started earlier and still waiting for transcription gives
// up by then too, so a Quit never waits longer than its own bound.
std::atomic<std::chrono::steady_clock::rep> g_exit_deadline{0};

Deadline exit_deadline() {
    const auto ticks = g_exit_deadline.load();
    if (ticks == 0) return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
}

// Waits for the transcription task to drain; with a deadline (its own or the program's end), gives up then
// (the task goes on unwatched while the program ends) and answers false.
bool wait_for_transcription(const TranscriptionTask& task, Deadline deadline) {
    constexpr auto kExitCheckPeriod = std::chrono::milliseconds(250);
    auto finished = std::make_shared<std::promise<Result<void>>>();
    auto result = finished->get_future();
    // Detached on purpose: the task may never drain before the process ends (that is why there is a
    // deadline), and the runtime's pools could not be torn down under a waiter blocked on it.
    util::start_thread("stop-waiter", [task, finished] { finished->set_value(task.wait()); }).detach();
    for (;;) {
        auto until = std::chrono::steady_clock::now() + kExitCheckPeriod;
        if (auto ending = exit_deadline(); ending && (!deadline || *ending < *deadline)) deadline = ending;
        if (deadline && *deadline < until) until = *deadline;
        if (result.wait_until(until) == std::future_status::ready) break;
        if (deadline && std::chrono::steady_clock::now() >= *deadline) return false;
    }
    if (auto outcome = result.get(); !outcome)
        LOG_WARN("⚠️ Transcription task completed with error: {}", outcome.error());
    else
        LOG_INFO("✅ ALL transcription chunks processed successfully - no data lost");
    return true;
}

Result<void> run_stop(AppHandle& app, Deadline deadline) {
    const auto hooks = recording_hooks();

    emit_stage(app, kStoppingAudio);
    std::unique_ptr<RecordingManager> manager;
    {
        auto& slot = recording_manager_slot();
        std::lock_guard lock(slot.mutex);
        manager = std::move(slot.manager);
    }
    if (!manager) {
        LOG_WARN("No recording manager found to stop");
    } else {
        LOG_INFO("🚀 Using FORCE FLUSH to eliminate pipeline accumulation delays");
        manager->stop_streams_and_force_flush();
    }
    LOG_INFO("✅ Audio streams stopped successfully - no more chunks will be created");

    emit_stage(app, kProcessingTranscripts);
    std::optional<TranscriptionTask> task;
    {
        auto& slot = transcription_task_slot();
        std::lock_guard lock(slot.mutex);
        task = std::exchange(slot.task, std::nullopt);
    }
    bool drained = true;
    if (!task) {
        LOG_INFO("ℹ️ No transcription task found to wait for");
    } else {
        if (deadline)
            LOG_INFO("⏳ Waiting for the transcription chunks to be processed before the program ends");
        else
            LOG_INFO(
                "⏳ Waiting for ALL transcription chunks to be processed (no timeout - preserving every "
                "chunk)");
        ProgressTicker ticker(app);
        drained = wait_for_transcription(*task, deadline);
    }

    // Marked before the save: its metadata says where the transcript ends, for the next launch.
    if (!drained && manager) manager->saver().mark_transcription_unfinished();

    emit_stage(app, kUnloadingModel);
    if (drained) {
        LOG_INFO("🧠 All transcript chunks processed. Now safely unloading transcription model...");
        unload_model(app, hooks);
    } else {
        // The model stays loaded under the worker still using it; the process ends right after the save.
        const std::uint64_t pending = hooks.pending_transcriptions ? hooks.pending_transcriptions() : 0;
        LOG_ERROR(
            "⚠️ {} speech segments were not transcribed before the program ended; the audio is saved and "
            "the next launch transcribes it",
            pending);
    }
    if (manager) report_meeting_ended(app, hooks, *manager);

    emit_stage(app, kFinalizing);
    std::optional<std::string> folder_text;
    std::optional<std::string> meeting_name;
    std::optional<std::string> meeting_id;
    std::optional<double> recorded;
    Result<void> saved;
    if (!manager) {
        LOG_INFO("ℹ️ No recording manager available for cleanup");
    } else {
        LOG_INFO("🧹 Performing final cleanup and saving recording data");
        if (auto folder = manager->saver().meeting_folder()) folder_text = folder->string();
        meeting_name = manager->saver().meeting_name();
        meeting_id = manager->saver().meeting_id();
        recorded = manager->state()->recorded_seconds();
        saved = manager->save_recording_data(app);
        if (saved) LOG_INFO("✅ Recording data saved successfully during cleanup");
        manager.reset();
    }
    // A stop that could not save everything hands the pages no folder to save: the folder stays as it is,
    // and the next launch finishes it from what reached the disk and imports it into its meeting. An
    // older stopped folder is not offered in its place either.
    if (!saved) {
        folder_text.reset();
        remember_stopped_recording({std::nullopt, std::nullopt, meeting_id});
    }
    if (folder_text) remember_stopped_recording({folder_text, meeting_name, meeting_id});
    LOG_INFO("🔍 Setting IS_RECORDING to false");
    is_recording_flag().store(false);

    Json folder_path(nullptr);
    Json name(nullptr);
    if (folder_text && meeting_name) {
        folder_path = *folder_text;
        name = *meeting_name;
    }
    LOG_INFO("📤 Preparing recording metadata for frontend save");
    LOG_DEBUG("   folder_path: {}", debug_optional(folder_text));
    LOG_DEBUG("   meeting_name: {}", debug_optional(meeting_name));
    LOG_INFO("💾 The pages save the meeting to the database once every transcript has arrived");

    if (saved) {
        emit_stage(app, kComplete);
    } else {
        app.emit("recording-shutdown-progress",
                 shutdown_progress_payload(kComplete.name, "Recording stopped, but not everything was saved",
                                           kComplete.progress));
    }
    Json stopped = Json::object();
    stopped["folder_path"] = folder_path;
    stopped["meeting_name"] = name;
    stopped["message"] = "Recording stopped - frontend will save after all transcripts received";
    // Where the stop stands among the transcript's segments.
    stopped["recording_time"] = recorded ? Json(*recorded) : Json(nullptr);
    app.emit("recording-stopped", stopped);
    notify_recording_changed(app);
    if (!saved) {
        LOG_ERROR("Recording stopped, but not everything was saved: {}", saved.error());
        return make_error(fmt::format("Recording stopped, but not everything was saved: {}", saved.error()));
    }
    if (drained) LOG_INFO("🎉 Recording stopped successfully with ZERO transcript chunks lost");
    return {};
}

Result<void> stop_claimed(AppHandle& app, Deadline deadline) {
    // A stop that arrives while a start is being set up stops what that start produced.
    wait_for_start_to_end();
    StopClaim claim;
    if (!claim.claimed()) {
        LOG_INFO("Another stop was already running; returning its result");
        return claim.result();
    }
    if (!is_recording_flag().load()) {
        LOG_INFO("Recording was not active");
        claim.finish({});
        return {};
    }
    auto result = run_stop(app, deadline);
    claim.finish(result);
    // The recording's buffers, pipeline and encoder are freed by now.
    util::give_back_freed_memory();
    return result;
}

}  // namespace

Json shutdown_progress_payload(std::string_view stage, std::string_view message, unsigned progress) {
    Json payload = Json::object();
    payload["message"] = message;
    payload["progress"] = progress;
    payload["stage"] = stage;
    return payload;
}

std::string_view classify_device_type(std::string_view name) {
    const std::string lower = ascii_lower(name);
    for (std::string_view word : {"bluetooth", "airpods", "beats", "headphones", "bt ", "wireless"})
        if (lower.find(word) != std::string::npos) return "Bluetooth";
    return "Wired";
}

Result<void> stop_recording(AppHandle& app) {
    LOG_INFO("🛑 Starting optimized recording shutdown - ensuring ALL transcript chunks are preserved");
    return stop_claimed(app, std::nullopt);
}

Result<void> stop_recording_before_exit(AppHandle& app, std::chrono::milliseconds bound) {
    const auto ending = std::chrono::steady_clock::now() + bound;
    auto expected = std::chrono::steady_clock::rep(0);
    g_exit_deadline.compare_exchange_strong(expected, ending.time_since_epoch().count());
    // A start under way has its capture open already (its model may take seconds to load): it is let
    // finish, so what it hears is stopped and saved like any recording. No start begins after this.
    if (refuse_starts_from_now()) {
        LOG_INFO("⏳ The program is ending while a recording starts: waiting for the start to end first");
        if (!wait_for_start_to_end_until(ending)) {
            LOG_ERROR("The recording's start did not end within {} s; the program ends without stopping it",
                      std::chrono::duration_cast<std::chrono::seconds>(bound).count());
            return make_error("The recording's start did not end before the program ended");
        }
    }
    if (!is_recording_flag().load()) {
        // Stopped earlier and saved by no page yet (with --headless there is none): stored now all the same.
        import_stopped_recording(app);
        return {};
    }
    LOG_INFO(
        "🛑 The program is ending during a recording: stopping it first (at most {} s for transcription)",
        std::chrono::duration_cast<std::chrono::seconds>(bound).count());
    auto stopped = stop_claimed(app, ending);
    // The pages' save cannot happen any more: the core stores the recording itself, within the bound.
    import_stopped_recording(app);
    return stopped;
}

}  // namespace tavelo::recording
