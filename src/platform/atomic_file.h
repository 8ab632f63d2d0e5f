#pragma once

#include "util/result.h"

#include <filesystem>
#include <string_view>

namespace tavelo::platform {

// Writes `text` to `path` through a temp file in the same folder, fsync and rename (mode 0600), so a
// crash leaves either the old file or the new one, never a cut-short one. Errors are the system's texts.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace tavelo::platform
