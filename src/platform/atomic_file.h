#pragma once

#include "util/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace tavelo::platform {

// How a failed system call's errno becomes the error text, so each caller keeps its own wording.
using ErrnoText = std::string (*)(int error);
// The system's own text for `error` (strerror).
std::string system_error_text(int error);

// Writes `text` to `path` through a temp file in the same folder, fsync and rename (mode 0600), so a
// crash leaves either the old file or the new one, never a cut-short one. Errors are `describe`'s texts.
util::Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text,
                                         ErrnoText describe = system_error_text);

}  // namespace tavelo::platform
