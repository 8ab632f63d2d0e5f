#pragma once

#include "util/result.h"

#include <filesystem>
#include <vector>

namespace tavelo {

// Folders the pages may write or read files in: the app data folder and the recordings root.
std::vector<std::filesystem::path> page_file_roots();

// The path made canonical where it exists (symlinks resolved), when it lies inside one of `roots`.
// Refuses relative paths and ".." components. Missing tail components are allowed and kept as given.
Result<std::filesystem::path> confine_to_roots(const std::filesystem::path& path,
                                               const std::vector<std::filesystem::path>& roots);

}  // namespace tavelo
