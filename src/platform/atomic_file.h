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

// Writes `text` to `path` through a temp file in the same folder, fsync and rename (mode 0600), then syncs
// the folder, so a crash or a power cut leaves either the old file or the new one, never a cut-short one.
// Errors are `describe`'s texts.
util::Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text,
                                         ErrnoText describe = system_error_text);

// Flushes a file written by someone else (ffmpeg) to the disk.
util::Result<void> sync_file(const std::filesystem::path& path, ErrnoText describe = system_error_text);
// Flushes a folder's entries (names created, renamed or removed in it) to the disk.
util::Result<void> sync_folder(const std::filesystem::path& folder, ErrnoText describe = system_error_text);
// Renames a finished file into place: `from` is flushed first and the folder after, so `to` survives a
// power cut whole once this returns.
util::Result<void> rename_durably(const std::filesystem::path& from, const std::filesystem::path& to,
                                  ErrnoText describe = system_error_text);

}  // namespace tavelo::platform
