#pragma once

#include "util/result.h"

#include <filesystem>
#include <optional>

namespace tavelo::shell {

// Starts `program` (a staged update), or else a new copy of this program, with this process's arguments
// (the restart after an update); the caller then ends this one.
util::Result<void> start_new_instance(const std::optional<std::filesystem::path>& program = std::nullopt);

}  // namespace tavelo::shell
