/*
 * Manages the Parakeet models on disk and the one model held in memory for transcription.
 * discover_models turns the fixed catalogue into a map of entries with their status; load_model
 * and delete_model look names up in that map, so discovery has to come first. Loading and
 * transcription both run through inference_. Separate mutexes guard the catalogue map, the model,
 * its name and the table of running downloads, while load_mutex_ lets one load run at a time. Code
 * that takes several of them must keep the order used in load_model and unload_model.
 */
#include "parakeet_engine/parakeet_engine.h"

#include "core/logging/log.h"
#include "parakeet_engine/model_download.h"
#include "platform/directories.h"
#include "util/freed_memory.h"
#include "util/text.h"

#include <fmt/format.h>

using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;
namespace text = tavelo::util::text;

namespace tavelo::parakeet_engine {

using whisper_engine::ModelStatus;

namespace {
constexpr std::string_view kLogTarget = "app_lib::parakeet_engine::engine";
// Turns the catalogue's size_mb into bytes: 670 becomes 702,545,920.
constexpr std::uint64_t kMib = 1'048'576;
// Used for the duration in the log line of transcribe_audio; nothing here resamples the input.
constexpr int kSampleRate = 16000;

std::string path_text(const std::filesystem::path& path) { return text::to_valid_utf8(path.native()); }

// Does not throw on file system errors: a path whose status cannot be read, for example for lack
// of permission, counts as absent. Symbolic links are followed, so a dangling link is absent too.
bool present(const std::filesystem::path& path) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status);
}

}  // namespace

std::string_view to_string(QuantizationType quantization) {
    return quantization == QuantizationType::Int8 ? "Int8" : "FP32";
}

Json to_json(const ModelInfo& info) {
    return Json{{"name", info.name},
                {"path", text::to_valid_utf8(info.path.native())},
                {"size_mb", info.size_mb},
                {"quantization", to_string(info.quantization)},
                {"speed", info.speed},
                {"status", to_json(info.status)},
                {"description", info.description}};
}

// Templates for discover_models, which fills in path and status on copies. The order matters:
// discovery keeps it, and validate_model_ready takes the first available Int8 model, so the
// preferred model belongs first.
const std::vector<ModelInfo>& catalogue() {
    static const std::vector<ModelInfo> entries = {
        {"parakeet-tdt-0.6b-v3-int8",
         {},
         670,
         QuantizationType::Int8,
         "Ultra Fast (v3)",
         ModelStatus::missing(),
         "Real time on M4 Max, latest version with int8 quantization"},
        {"parakeet-tdt-0.6b-v2-int8",
         {},
         661,
         QuantizationType::Int8,
         "Fast (v2)",
         ModelStatus::missing(),
         "Previous version with int8 quantization, good balance of speed and accuracy"},
    };
    return entries;
}

// The names a model folder must contain. status_on_disk reports a model as missing when a single
// one is absent, and the stamp of a failed load is taken over the same set.
std::vector<std::string> model_files(QuantizationType quantization) {
    if (quantization == QuantizationType::Int8)
        return {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt"};
    return {"encoder-model.onnx", "decoder_joint-model.onnx", "nemo128.onnx", "vocab.txt"};
}

// A given base gets "parakeet" appended, while the default adds one more level: <app
// data>/models/parakeet. The catalogue map starts empty, so discover_models must run before models
// can be loaded or deleted by name.
Result<std::shared_ptr<ParakeetEngine>> ParakeetEngine::new_with_models_dir(
    const std::optional<std::filesystem::path>& base) {
    std::filesystem::path folder;
    if (base) {
        folder = *base / "parakeet";
    } else {
        auto data = platform::app_data_dir();
        if (!data) return make_error("Could not find system data directory");
        folder = *data / "models" / "parakeet";
    }
    LOG_INFO("ParakeetEngine using models directory: {}", path_text(folder));
    if (!present(folder)) {
        if (auto created = platform::create_private_dirs(folder); !created)
            return std::move(created).take_error();
    }
    remove_leftover_downloads(folder);
    return std::make_shared<ParakeetEngine>(std::move(folder));
}

ParakeetEngine::ParakeetEngine(std::filesystem::path models_dir) : models_dir_(std::move(models_dir)) {}

// Judges a model by its files alone and yields Missing, Corrupted or Available. Downloading and
// Error do not come from here.
ModelStatus ParakeetEngine::status_on_disk(const ModelInfo& entry) const {
    const auto folder = models_dir_ / entry.name;
    if (!present(folder)) return ModelStatus::missing();
    const auto files = model_files(entry.quantization);
    for (const auto& file : files)
        if (!present(folder / file)) return ModelStatus::missing();
    // With all four files in place the folder passes; the checks on their content run before a
    // download moves a folder here. Files that failed to load as a model stay corrupted until they change.
    const auto paths = file_paths(entry);
    // A failed load is remembered with a stamp of the files as they were, so replacing the files
    // makes the model available again without clearing anything by hand.
    if (const auto stamp = whisper_engine::stamp_of(paths); failed_loads_.failed(entry.name, stamp)) {
        LOG_WARN("Model directory {} appears corrupted", entry.name);
        // Carries the bytes found and the bytes expected, the latter from the rounded catalogue
        // size, so the two need not match even for intact files.
        return ModelStatus::corrupted(stamp->total_bytes, std::uint64_t{entry.size_mb} * kMib);
    }
    return ModelStatus::available();
}

std::vector<std::filesystem::path> ParakeetEngine::file_paths(const ModelInfo& entry) const {
    std::vector<std::filesystem::path> paths;
    for (const auto& file : model_files(entry.quantization)) paths.push_back(models_dir_ / entry.name / file);
    return paths;
}

// The disk checks run before the lock is taken, so other users of the catalogue wait only for the
// swap of the map. The swap itself waits for a running load_model, which holds the lock shared
// while it builds the model.
std::vector<ModelInfo> ParakeetEngine::discover_models() {
    std::vector<ModelInfo> found;
    for (const auto& entry : catalogue()) {
        ModelInfo info = entry;
        info.path = models_dir_ / entry.name;
        info.status = status_on_disk(info);
        found.push_back(std::move(info));
    }
    std::unique_lock lock(catalogue_mutex_);
    available_models_.clear();
    for (const auto& info : found) available_models_.emplace(info.name, info);
    return found;
}

// Returns a copy, so the caller can go on without the lock. Its status may be out of date by the
// time it is used.
std::optional<ModelInfo> ParakeetEngine::catalogue_entry(const std::string& name) {
    std::shared_lock lock(catalogue_mutex_);
    auto it = available_models_.find(name);
    if (it == available_models_.end()) return std::nullopt;
    return it->second;
}

// A name that is not in the map is ignored. Must not be called while the same thread holds
// catalogue_mutex_, even shared, because it locks it exclusively.
void ParakeetEngine::set_status(const std::string& name, ModelStatus status) {
    std::unique_lock lock(catalogue_mutex_);
    if (auto it = available_models_.find(name); it != available_models_.end())
        it->second.status = std::move(status);
}

// Never waits: false means the lock was busy and nothing was changed. True means the lock was
// obtained, even if the name was not in the map.
bool ParakeetEngine::try_set_status(const std::string& name, ModelStatus status) {
    std::unique_lock lock(catalogue_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    if (auto it = available_models_.find(name); it != available_models_.end())
        it->second.status = std::move(status);
    return true;
}

// Replaces the loaded model with the named one. The status tested is the one last stored in the
// catalogue, not a fresh look at the disk. The shared catalogue lock is held during the build,
// which keeps the reference to the entry valid but makes discover_models and set_status wait.
Result<void> ParakeetEngine::load_model(const std::string& name) {
    std::lock_guard serial(load_mutex_);
    std::shared_lock catalogue_lock(catalogue_mutex_);
    auto it = available_models_.find(name);
    if (it == available_models_.end())
        return make_error(fmt::format("Model {} not found", text::echoed(name)));
    const ModelInfo& entry = it->second;
    const auto& status = entry.status;
    if (status.is<ModelStatus::Missing>())
        return make_error(fmt::format("Parakeet model {} is not downloaded", name));
    if (status.is<ModelStatus::Downloading>())
        return make_error(fmt::format("Parakeet model {} is currently downloading", name));
    if (const auto* e = status.get<ModelStatus::Error>())
        return make_error(fmt::format("Parakeet model {} has error: {}", name, e->message));
    if (status.is<ModelStatus::Corrupted>())
        return make_error(fmt::format("Parakeet model {} is corrupted and cannot be loaded", name));

    std::optional<std::string> current;
    {
        // Copies the name and releases the lock at once, because unload_model below locks
        // current_mutex_ exclusively.
        std::shared_lock lock(current_mutex_);
        current = current_model_;
    }
    if (current == name) {
        LOG_INFO("Parakeet model {} is already loaded, skipping reload", name);
        return ok_result();
    }
    // The old model is released before the new one is built, so the two do not take up memory
    // together. The price is that a failed build leaves no model loaded.
    if (current) {
        LOG_INFO("Unloading current Parakeet model '{}' before loading '{}'", *current, name);
        unload_model();
    }
    LOG_INFO("Loading Parakeet model: {}", name);
    const bool int8 = entry.quantization == QuantizationType::Int8;
    // Built without holding model_mutex_, so is_model_loaded can still answer during a long load.
    auto model = inference_.run([&] { return ParakeetModel::create(entry.path, int8); });
    if (!model) {
        util::Error error = std::move(model).take_error();
        if (error.kind == util::ErrorKind::InvalidFile) {
            // The files themselves do not make a model: shown as corrupted from now on, so the page offers
            // to delete and download them again. Other failures (the runtime, memory) say nothing of them.
            const ModelInfo failed = entry;
            // set_status locks the same mutex exclusively and would deadlock with the shared lock
            // still held. The entry is copied first because the reference into the map may not be
            // used after the unlock.
            catalogue_lock.unlock();
            if (auto stamp = whisper_engine::stamp_of(file_paths(failed))) {
                failed_loads_.remember(name, *stamp);
                set_status(name,
                           ModelStatus::corrupted(stamp->total_bytes, std::uint64_t{failed.size_mb} * kMib));
            }
        }
        // load_model_command recognizes this opening and does not add it again. The error's kind
        // stays as it was.
        error.message = fmt::format("Failed to load Parakeet model {}: {}", name, error.message);
        return error;
    }
    {
        // The model is stored before its name, under separate locks, so for a moment
        // is_model_loaded is true while get_current_model is empty.
        std::unique_lock lock(model_mutex_);
        model_ = std::move(model).value();
    }
    {
        std::unique_lock lock(current_mutex_);
        current_model_ = name;
    }
    LOG_INFO("Successfully loaded Parakeet model: {} ({})", name, int8 ? "Int8 quantized" : "FP32");
    return ok_result();
}

// Waits for a running transcription, which holds model_mutex_ throughout. Returns whether a model
// was loaded; with none, it still clears the name.
bool ParakeetEngine::unload_model() {
    std::unique_lock model_lock(model_mutex_);
    const bool had_model = model_ != nullptr;
    if (had_model) {
        model_.reset();
        util::give_back_freed_memory();
        LOG_INFO("Parakeet model unloaded");
    }
    // Taken while model_mutex_ is still held, so no new model can be stored before the old name is
    // cleared.
    std::unique_lock current_lock(current_mutex_);
    current_model_.reset();
    return had_model;
}

// Waits while a transcription runs, since that holds the lock exclusively; get_current_model uses
// another mutex and does not.
bool ParakeetEngine::is_model_loaded() {
    std::shared_lock lock(model_mutex_);
    return model_ != nullptr;
}

std::optional<std::string> ParakeetEngine::get_current_model() {
    std::shared_lock lock(current_mutex_);
    return current_model_;
}

// The exclusive lock lasts for the whole run, so transcriptions take turns and unload_model cannot
// release the model in the middle of one.
Result<std::string> ParakeetEngine::transcribe_audio(std::vector<float> samples) {
    std::unique_lock lock(model_mutex_);
    if (!model_) return make_error("No Parakeet model loaded. Please load a model first.");
    // At 16000 samples a second, 48000 samples are logged as 3.0s.
    LOG_DEBUG("Parakeet transcribing {} samples ({:.1f}s duration)", samples.size(),
              static_cast<double>(samples.size()) / kSampleRate);
    auto result = inference_.run([&] { return model_->transcribe_samples(samples); });
    if (!result) return make_error(fmt::format("Parakeet transcription failed: {}", result.error()));
    // The text itself stays out of the log.
    LOG_DEBUG("Parakeet transcription result: '{}' bytes", result->text.size());
    return std::move(result->text);
}

// Deletes the folder recorded in the catalogue entry, so a name outside the catalogue touches
// nothing on disk. Missing, downloading and failed entries are refused.
Result<std::string> ParakeetEngine::delete_model(const std::string& name) {
    LOG_INFO("Attempting to delete Parakeet model: {}", name);
    auto entry = catalogue_entry(name);
    if (!entry) return make_error(fmt::format("Parakeet model '{}' not found", text::echoed(name)));
    LOG_INFO("Parakeet model '{}' has status: {}", name, debug_string(entry->status));
    if (!entry->status.is<ModelStatus::Corrupted>() && !entry->status.is<ModelStatus::Available>()) {
        return make_error(
            fmt::format("Can only delete corrupted or available Parakeet models. Model '{}' has status: {}",
                        name, debug_string(entry->status)));
    }
    const auto& folder = entry->path;
    // A folder that is already gone counts as deleted, which brings the stored status back in line
    // with the disk.
    if (!present(folder)) {
        LOG_WARN("Directory '{}' does not exist, nothing to delete", path_text(folder));
    } else {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        // Returns before the status changes, so the entry can still be deleted by a second attempt
        // even if some files are already gone.
        if (ec)
            return make_error(
                fmt::format("Failed to delete directory '{}': {}", path_text(folder), ec.message()));
        LOG_INFO("Successfully deleted Parakeet model directory: {}", path_text(folder));
    }
    set_status(name, ModelStatus::missing());
    return fmt::format("Successfully deleted Parakeet model '{}'", name);
}

// Reserves the name and returns its cancel flag, or null when a download of it is already
// registered. Each successful call needs a matching end_download, or later requests for that model
// are turned away.
std::shared_ptr<std::atomic<bool>> ParakeetEngine::begin_download(const std::string& name) {
    std::lock_guard lock(downloads_mutex_);
    if (active_downloads_.count(name)) return nullptr;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    active_downloads_.emplace(name, flag);
    return flag;
}

// Frees the name for a new download. The flag itself lives on as long as the download holds its
// shared pointer; an unknown name is ignored.
void ParakeetEngine::end_download(const std::string& name) {
    std::lock_guard lock(downloads_mutex_);
    active_downloads_.erase(name);
}

// Only raises the flag, which the download has to test for itself; true means a download was
// registered, not that it has stopped.
bool ParakeetEngine::request_cancel(const std::string& name) {
    std::lock_guard lock(downloads_mutex_);
    auto it = active_downloads_.find(name);
    if (it == active_downloads_.end()) return false;
    // The name stays until the download has ended, so a new request cannot share its folder.
    it->second->store(true);
    return true;
}

}  // namespace tavelo::parakeet_engine
