/*
 * Creates an engine over one models folder and keeps its catalogue map of model statuses in step
 * with the files there. Discovery judges each catalogue file by size, earlier failed loads and
 * validation, then replaces the whole map with the results. It also reads the old map on the way,
 * because only that tells a running download's partial file from a broken one. The map has its own
 * read-write lock, which must not be held when a file is being judged.
 */
#include "whisper_engine/whisper_engine.h"

#include "core/logging/log.h"
#include "platform/directories.h"
#include "whisper_engine/hallucination_filter.h"
#include "whisper_engine/hardware_profile_slot.h"
#include "whisper_engine/model_download.h"
#include "whisper_engine/model_file.h"
#include "whisper_engine/text_utils.h"
#include "whisper_engine/whisper_handles.h"

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::whisper_engine {
namespace {
constexpr std::string_view kLogTarget = "app_lib::whisper_engine";
// Floor for a complete model, applied on top of the model's own size gate.
constexpr std::uint64_t kMinCompleteBytes = 2 * kBytesPerMib;
// A file smaller than this is reported as missing, even though it exists.
constexpr std::uint64_t kMinPartialBytes = kBytesPerMib;

std::string path_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }
}  // namespace

// --- creation ---------------------------------------------------------------------------------------

Result<std::shared_ptr<WhisperEngine>> WhisperEngine::new_with_models_dir(
    std::optional<std::filesystem::path> models_dir) {
    std::filesystem::path folder;
    if (models_dir) {
        folder = std::move(*models_dir);
    } else {
        LOG_WARN("WhisperEngine: No models directory provided, using fallback path");
        auto data = platform::app_data_dir();
        if (!data) return make_error("Could not find system data directory");
        folder = *data / "models";
    }
    // Runs before the engine exists, so none of this engine's own downloads can be under way in
    // the folder.
    remove_leftover_downloads(folder);
    return std::make_shared<WhisperEngine>(std::move(folder));
}

// The map starts empty: until it is filled, as discover_models does, catalogue_entry finds nothing
// and set_status returns false. The body must use models_dir_, because the parameter has been
// moved from.
WhisperEngine::WhisperEngine(std::filesystem::path models_dir)
    : models_dir_(std::move(models_dir)), context_(std::make_shared<Guarded<ContextPtr>>()),
      current_model_(std::make_shared<Guarded<std::optional<std::string>>>()),
      available_models_(std::make_shared<Guarded<CatalogueMap>>()),
      last_audio_was_short_(std::make_shared<Guarded<bool>>()),
      short_audio_warning_shown_(std::make_shared<Guarded<bool>>()),
      transcription_counter_(std::make_shared<Guarded<std::uint64_t>>()),
      pending_cancel_(std::make_shared<Guarded<std::set<std::string>>>()),
      active_downloads_(std::make_shared<Guarded<std::set<std::string>>>()) {
    install_whisper_log_bridge();
    LOG_INFO("WhisperEngine using models directory: {}", path_text(models_dir_));
    LOG_INFO("Debug mode: {}", false);
    LOG_INFO("Hardware acceleration support: {}",
             whisper_engine::HARDWARE_PROFILE().has_gpu_acceleration ? "enabled" : "disabled");
}

WhisperEngine::~WhisperEngine() = default;

// --- discovery --------------------------------------------------------------------------------------

Result<void> WhisperEngine::validate_model_file(const std::filesystem::path& path) {
    // The namespace qualifier selects the free function; a plain call would find this member again
    // and recurse without end.
    return whisper_engine::validate_model_file(path);
}

// With a gate of 100 MiB, a 120 MiB file goes on to the failed-load and validation checks, a 60
// MiB file is downloading or corrupted, and one of half a MiB is missing. Takes the map's lock
// itself, so the caller must not hold it.
ModelStatus WhisperEngine::status_from_file(const CatalogueEntry& entry, const std::filesystem::path& path) {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    // Any failure to read the size counts as missing, not just an absent file.
    if (ec) return ModelStatus::missing();

    // Division rounds down, so 99.9 MiB counts as 99 and stays below a gate of 100.
    const std::uint64_t size_mib = size / kBytesPerMib;
    const std::uint64_t gate_mib = size_gate_mib(entry);
    const std::string file_name = model_file_name(entry.name);

    if (size >= kMinCompleteBytes && size_mib >= gate_mib) {
        // Checked before validation because a file can pass validation and still fail to load. The
        // stamp ties the record to this state of the file, so a replaced file gets a new chance.
        // The expected minimum is 0 here since size is not the problem.
        if (failed_loads_.failed(std::string(entry.name), stamp_of(std::span(&path, 1)))) {
            LOG_WARN("Model file {} failed to load as a model and has not changed since", file_name);
            return ModelStatus::corrupted(size, 0);
        }
        if (validate_model_file(path)) return ModelStatus::available();
        LOG_WARN("Model file {} has correct size but appears corrupted (failed validation)", file_name);
        return ModelStatus::corrupted(size, gate_mib * kBytesPerMib);
    }
    if (size >= kMinPartialBytes) {
        std::shared_lock lock(available_models_->mutex);
        auto it = available_models_->value.find(std::string(entry.name));
        if (it != available_models_->value.end()) {
            if (const auto* downloading = it->second.status.get<ModelStatus::Downloading>()) {
                LOG_DEBUG("Model {} appears to be downloading ({} MB so far, {}% complete)", file_name,
                          size_mib, downloading->progress);
                // Returning the stored status carries its progress into the map that
                // discover_models is about to rebuild.
                return it->second.status;
            }
        }
        LOG_WARN("Model file {} exists but is corrupted ({} MB, expected ~{} MB)", file_name, size_mib,
                 entry.size_mb);
        return ModelStatus::corrupted(size, gate_mib * kBytesPerMib);
    }
    return ModelStatus::missing();
}

std::vector<ModelInfo> WhisperEngine::discover_models() {
    std::vector<ModelInfo> models;
    models.reserve(kCatalogue.size());
    for (const auto& entry : kCatalogue) {
        const auto path = models_dir_ / model_file_name(entry.name);
        models.push_back(make_model_info(entry, models_dir_, status_from_file(entry, path)));
    }
    // Locked only now: status_from_file takes the same mutex, which is not recursive, so locking
    // before the loop would deadlock. Readers also do not wait while files are checked.
    std::unique_lock lock(available_models_->mutex);
    available_models_->value.clear();
    for (const auto& info : models) available_models_->value.emplace(info.name, info);
    return models;
}

// Returns a copy, so it can be used without the lock but does not follow later status changes.
std::optional<ModelInfo> WhisperEngine::catalogue_entry(const std::string& name) {
    std::shared_lock lock(available_models_->mutex);
    auto it = available_models_->value.find(name);
    if (it == available_models_->value.end()) return std::nullopt;
    return it->second;
}

// Looks at no file. The next discovery overwrites the status with what the file shows, except that
// Downloading survives for a partial file of at least 1 MiB.
bool WhisperEngine::set_status(const std::string& name, ModelStatus status) {
    std::unique_lock lock(available_models_->mutex);
    auto it = available_models_->value.find(name);
    if (it == available_models_->value.end()) return false;
    it->second.status = std::move(status);
    return true;
}

std::string WhisperEngine::clean_repetitive_text(std::string_view text) {
    return whisper_engine::clean_repetitive_text(text);
}

}  // namespace tavelo::whisper_engine
