#pragma once

#include "util/result.h"

#include <filesystem>

namespace tavelo::shell {

// Unpacks a tar archive (any compression libarchive reads) into `destination`, which must exist.
// Only regular files and folders are taken, all inside `destination`; links, devices, absolute paths and
// ".." refuse the whole package. Modes lose set-id bits and group/other write.
util::Result<void> unpack_update_package(const std::filesystem::path& archive,
                                         const std::filesystem::path& destination);

}  // namespace tavelo::shell
