#pragma once

#include "util/dedicated_thread.h"
#include "util/result.h"
#include "whisper_engine/failed_loads.h"
#include "whisper_engine/model_catalogue.h"
#include "whisper_engine/model_status.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavelo::whisper_engine {

class WhisperContext;

// A value behind its own read-write lock; engines hand shared pointers to these to callbacks that may
// outlive one operation (the download's progress reporter and cancellation test).
template <class T>
struct Guarded {
    std::shared_mutex mutex;
    T value{};
};

// Text, confidence (0.0–1.0) and partial flag of a live transcription.
struct ConfidentTranscript {
    std::string text;
    float confidence = 0.0f;
    bool is_partial = false;
};

using CatalogueMap = std::unordered_map<std::string, ModelInfo>;

// Manages the local Whisper models of one models folder: their statuses, the one loaded model, and
// transcription on it. The process-wide engine lives in `WHISPER_ENGINE`; batch workers make their own.
class WhisperEngine {
public:
    // Without a folder: the app data folder's "models"; "Could not find system data directory" when the
    // app data folder is unknown. The folder is not created here.
    static util::Result<std::shared_ptr<WhisperEngine>> new_with_models_dir(
        std::optional<std::filesystem::path> models_dir);

    explicit WhisperEngine(std::filesystem::path models_dir);
    ~WhisperEngine();
    WhisperEngine(const WhisperEngine&) = delete;
    WhisperEngine& operator=(const WhisperEngine&) = delete;

    const std::filesystem::path& models_dir() const { return models_dir_; }

    // Works out every catalogue model's status from its file and refreshes the catalogue map.
    std::vector<ModelInfo> discover_models();
    static util::Result<void> validate_model_file(const std::filesystem::path& path);

    util::Result<void> load_model(const std::string& name);
    bool unload_model();
    bool is_model_loaded();
    std::optional<std::string> get_current_model();

    // 16 kHz mono samples; the language as the preference holds it (absent, "auto", "auto-translate", a
    // code).
    util::Result<std::string> transcribe_audio(std::span<const float> audio,
                                               const std::optional<std::string>& language);
    util::Result<ConfidentTranscript> transcribe_audio_with_confidence(
        std::span<const float> audio, const std::optional<std::string>& language);
    static std::string clean_repetitive_text(std::string_view text);

    // Threads of each later transcription; 0 keeps whisper.cpp's default. Batch workers share the cores.
    void set_thread_count(int threads) { thread_count_ = threads; }

    // Used by the commands and the download.
    std::optional<ModelInfo> catalogue_entry(const std::string& name);
    // Changes the status of an entry already in the map; false when there is none.
    bool set_status(const std::string& name, ModelStatus status);

    const std::shared_ptr<Guarded<CatalogueMap>>& available_models() const { return available_models_; }
    // Names of models whose running download is to stop: one entry per model, so cancels never overwrite each
    // other.
    const std::shared_ptr<Guarded<std::set<std::string>>>& pending_cancel() const { return pending_cancel_; }
    const std::shared_ptr<Guarded<std::set<std::string>>>& active_downloads() const {
        return active_downloads_;
    }

private:
    using ContextPtr = std::shared_ptr<WhisperContext>;

    ModelStatus status_from_file(const CatalogueEntry& entry, const std::filesystem::path& path);
    void mark_corrupted_after_failed_load(const std::string& name);
    // Short-audio latch; returns whether the start line may be logged and whether the warning is due.
    bool update_short_audio_latch(double duration_s);

    std::filesystem::path models_dir_;
    std::shared_ptr<Guarded<ContextPtr>> context_;
    std::shared_ptr<Guarded<std::optional<std::string>>> current_model_;
    std::shared_ptr<Guarded<CatalogueMap>> available_models_;
    std::shared_ptr<Guarded<bool>> last_audio_was_short_;
    std::shared_ptr<Guarded<bool>> short_audio_warning_shown_;
    std::shared_ptr<Guarded<std::uint64_t>> transcription_counter_;
    std::shared_ptr<Guarded<std::set<std::string>>> pending_cancel_;
    std::shared_ptr<Guarded<std::set<std::string>>> active_downloads_;
    FailedLoads failed_loads_;

    std::atomic<int> thread_count_{0};
    // Every whisper.cpp run: its OpenMP team belongs to the thread that starts it, so one thread keeps one
    // team for the engine's life.
    util::DedicatedThread inference_{"whisper"};

    // One load at a time per engine, so the stored context and the stored name always belong together.
    std::mutex load_mutex_;
};

}  // namespace tavelo::whisper_engine
