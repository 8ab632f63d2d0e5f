/*
 * Finds entries of the fixed model catalogue and derives from them the file name, the least
 * acceptable size and the record that is sent to the pages as JSON.
 */
#include "whisper_engine/model_catalogue.h"

#include "whisper_engine/text_utils.h"

using tavelo::util::Json;

namespace tavelo::whisper_engine {

// Names have to match exactly. The pointer leads into the constant table, so it stays valid and
// nobody frees it; null means an unknown name.
const CatalogueEntry* find_catalogue_entry(std::string_view name) {
    for (const auto& entry : kCatalogue) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

std::string model_file_name(std::string_view name) {
    std::string file = "ggml-";
    file.append(name);
    file += ".bin";
    return file;
}

std::uint64_t size_gate_mib(const CatalogueEntry& entry) {
    // For 39 the product 35.1 gives 35, and for 142 the product 127.8 gives 127.
    return static_cast<std::uint64_t>(static_cast<double>(entry.size_mb) * 0.9);
}

ModelInfo make_model_info(const CatalogueEntry& entry, const std::filesystem::path& models_dir,
                          ModelStatus status) {
    // The values are matched to the fields by position, and several are strings, so a changed
    // field order in `ModelInfo` could swap them without a compile error.
    return ModelInfo{std::string(entry.name),
                     models_dir / model_file_name(entry.name),
                     entry.size_mb,
                     std::string(entry.accuracy),
                     std::string(entry.speed),
                     std::move(status),
                     std::string(entry.description)};
}

Json to_json(const ModelInfo& info) {
    return Json{{"name", info.name},
                {"path", to_valid_utf8(info.path.native())},
                {"size_mb", info.size_mb},
                {"accuracy", info.accuracy},
                {"speed", info.speed},
                {"status", to_json(info.status)},
                {"description", info.description}};
}

}  // namespace tavelo::whisper_engine
