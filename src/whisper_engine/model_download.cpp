#include "whisper_engine/model_download.h"

#include "whisper_engine/model_catalogue.h"
#include "whisper_engine/whisper_engine.h"

namespace tavelo::whisper_engine {

std::filesystem::path download_temp_path(const std::filesystem::path& models_dir, const std::string& name) {
    return models_dir / (model_file_name(name) + ".download");
}

bool request_download_cancel(WhisperEngine& engine, const std::string& name) {
    if (!find_catalogue_entry(name)) return false;
    {
        auto& active = *engine.active_downloads();
        std::shared_lock lock(active.mutex);
        if (!active.value.contains(name)) return false;
    }
    {
        auto& pending = *engine.pending_cancel();
        std::unique_lock lock(pending.mutex);
        pending.value = name;
    }
    engine.set_status(name, ModelStatus::missing());
    return true;
}

}  // namespace tavelo::whisper_engine
