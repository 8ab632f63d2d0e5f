#pragma once

#include "parakeet_engine/parakeet_model.h"
#include "util/dedicated_thread.h"
#include "util/json.h"
#include "util/result.h"
#include "whisper_engine/failed_loads.h"
#include "whisper_engine/model_status.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavelo::parakeet_engine {

enum class QuantizationType { FP32, Int8 };
std::string_view to_string(QuantizationType quantization);

// One catalogue entry, sent to the pages with its fields in this order.
struct ModelInfo {
    std::string name;
    std::filesystem::path path;
    std::uint32_t size_mb = 0;
    QuantizationType quantization = QuantizationType::Int8;
    std::string speed;
    whisper_engine::ModelStatus status;
    std::string description;
};
util::Json to_json(const ModelInfo& info);

// The fixed catalogue, in order.
const std::vector<ModelInfo>& catalogue();
// The four files of a model, in download order.
std::vector<std::string> model_files(QuantizationType quantization);

// The process-wide manager of the local Parakeet models: folder, catalogue statuses, the loaded model.
class ParakeetEngine {
public:
    // `base`/"parakeet", or the app data folder's "models"/"parakeet" without a base; created when absent.
    static util::Result<std::shared_ptr<ParakeetEngine>> new_with_models_dir(
        const std::optional<std::filesystem::path>& base);
    explicit ParakeetEngine(std::filesystem::path models_dir);

    const std::filesystem::path& models_dir() const { return models_dir_; }

    // Catalogue order, statuses worked out from the folders afresh and stored.
    std::vector<ModelInfo> discover_models();
    // Loads a catalogue model that the last discovery found available; a failure leaves none loaded.
    util::Result<void> load_model(const std::string& name);
    // True when a model was loaded.
    bool unload_model();
    bool is_model_loaded();
    std::optional<std::string> get_current_model();
    // Mono 16 kHz samples; one transcription at a time.
    util::Result<std::string> transcribe_audio(std::vector<float> samples);
    // Removes an available or corrupted model's folder; the loaded model stays loaded.
    util::Result<std::string> delete_model(const std::string& name);

    // The catalogue map's entry, as the last discovery, download or deletion left it.
    std::optional<ModelInfo> catalogue_entry(const std::string& name);
    void set_status(const std::string& name, whisper_engine::ModelStatus status);
    // Sets the status only when the map is free at once; false when skipped.
    bool try_set_status(const std::string& name, whisper_engine::ModelStatus status);

    // Running downloads, each with its own stop flag.
    std::shared_ptr<std::atomic<bool>> begin_download(const std::string& name);
    void end_download(const std::string& name);
    // Raises the stop flag of a running download; false when none runs.
    bool request_cancel(const std::string& name);

    // The status the folder of a catalogue entry shows now.
    whisper_engine::ModelStatus status_on_disk(const ModelInfo& entry) const;

private:
    // The entry's four files in its folder.
    std::vector<std::filesystem::path> file_paths(const ModelInfo& entry) const;

    std::filesystem::path models_dir_;
    whisper_engine::FailedLoads failed_loads_;

    std::mutex load_mutex_;  // one load at a time, so the model and its name always match
    std::shared_mutex model_mutex_;
    std::unique_ptr<ParakeetModel> model_;
    std::shared_mutex current_mutex_;
    std::optional<std::string> current_model_;
    std::shared_mutex catalogue_mutex_;
    std::map<std::string, ModelInfo> available_models_;
    std::mutex downloads_mutex_;
    std::unordered_map<std::string, std::shared_ptr<std::atomic<bool>>> active_downloads_;
    // Every model load and run, so that what ONNX Runtime and the allocator keep per calling thread is one
    // set for the engine's life, not one on each pool thread that happened to call.
    util::DedicatedThread inference_{"parakeet"};
};

}  // namespace tavelo::parakeet_engine
