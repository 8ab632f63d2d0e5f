#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavelo::platform {

// Lower-case hex SHA-256 of a file's bytes; empty when the file cannot be opened, so each caller words
// that failure itself.
std::optional<std::string> file_sha256_hex(const std::filesystem::path& path);

}  // namespace tavelo::platform
