#pragma once

#include "util/result.h"

#include <filesystem>

namespace tavelo::whisper_engine {

// The first four bytes must be a GGML, GGMF or GGUF magic, in either byte order.
// Errors: "Failed to open model file: {}", "Failed to read model file header: {}",
// "Invalid model file: missing GGML/GGUF magic number. Found: {}".
util::Result<void> validate_model_file(const std::filesystem::path& path);

// Walks the whole layout whisper.cpp's loader reads (header, hyper-parameters, mel filters, vocabulary,
// every tensor header and the extent of its data) without reading the weights. whisper.cpp trusts these
// numbers, so a damaged file must be refused here, as a format error, before it reaches the loader.
enum class LayoutCheck { Valid, FormatError, FileError };
struct LayoutReport {
    LayoutCheck check = LayoutCheck::Valid;
    std::string detail;
};
LayoutReport check_model_layout(const std::filesystem::path& path);

}  // namespace tavelo::whisper_engine
