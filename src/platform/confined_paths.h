#pragma once

#include "util/result.h"

#include <filesystem>
#include <vector>

namespace tavelo::platform {

// Folders the pages may write or read files in: the app data folder and the recordings root.
std::vector<std::filesystem::path> page_file_roots();

// The app's own folders, which no page call may write into: the app data folder (database, models, staged
// updates) and the config folders (logs, settings).
std::vector<std::filesystem::path> app_own_folders();

// True when `path` lies inside one of `folders` (both made canonical where they exist).
bool lies_within_any(const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders);

// The path made canonical where it exists (symlinks resolved), when it lies inside one of `roots`.
// Refuses relative paths and ".." components. Missing tail components are allowed and kept as given.
util::Result<std::filesystem::path> confine_to_roots(const std::filesystem::path& path,
                                                     const std::vector<std::filesystem::path>& roots);

}  // namespace tavelo::platform
