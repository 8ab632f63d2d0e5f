#pragma once

#include "util/json.h"
#include "whisper_engine/model_status.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo::whisper_engine {

// One fixed entry of the catalogue; the file is "ggml-" + name + ".bin".
struct CatalogueEntry {
    std::string_view name;
    std::uint32_t size_mb;
    std::string_view accuracy;
    std::string_view speed;
    std::string_view description;
};

inline constexpr std::array<CatalogueEntry, 12> kCatalogue = {{
    {"tiny", 39, "Decent", "Very Fast", "Fastest processing, good for real-time use"},
    {"base", 142, "Good", "Fast", "Good balance of speed and accuracy"},
    {"small", 466, "Good", "Medium", "Better accuracy, moderate speed"},
    {"medium", 1420, "High", "Slow", "High accuracy for professional use"},
    {"large-v3-turbo", 809, "High", "Medium", "Best accuracy with improved speed"},
    {"large-v3", 2870, "High", "Slow", "Best accuracy, latest large model"},
    {"tiny-q5_0", 26, "Decent", "Very Fast", "Quantized tiny model, ~50% faster processing"},
    {"base-q5_0", 85, "Good", "Fast", "Quantized base model, good speed/accuracy balance"},
    {"small-q5_0", 280, "Good", "Fast", "Quantized small model, faster than f16 version"},
    {"medium-q5_0", 852, "High", "Medium", "Quantized medium model, professional quality"},
    {"large-v3-turbo-q5_0", 574, "High", "Medium", "Quantized large model, best balance"},
    {"large-v3-q5_0", 1050, "High", "Slow", "Quantized large model, high accuracy"},
}};

inline constexpr std::uint64_t kBytesPerMib = 1'048'576;

const CatalogueEntry* find_catalogue_entry(std::string_view name);

// "ggml-" + name + ".bin"
std::string model_file_name(std::string_view name);

// Whole MiB a complete file has at least: size_mb × 0.9, truncated.
std::uint64_t size_gate_mib(const CatalogueEntry& entry);

// A catalogue entry as the pages receive it.
struct ModelInfo {
    std::string name;
    std::filesystem::path path;
    std::uint32_t size_mb = 0;
    std::string accuracy;
    std::string speed;
    ModelStatus status;
    std::string description;
};

ModelInfo make_model_info(const CatalogueEntry& entry, const std::filesystem::path& models_dir,
                          ModelStatus status);

// Keys in field order; the path as text with invalid UTF-8 replaced.
util::Json to_json(const ModelInfo& info);

}  // namespace tavelo::whisper_engine
