#pragma once

#include "util/result.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace tavelo::audio {

// $XDG_VIDEOS_DIR/Tavelo, else ~/Videos/Tavelo, else "Tavelo" in the working directory. Creates nothing.
std::filesystem::path get_default_recordings_folder();

// Reserved characters and control characters become '_', then white space is trimmed from both ends.
std::string sanitize_filename(const std::string& name);

// Creates "{sanitized name}_{%Y-%m-%d_%H-%M UTC}" in `base` with its `.checkpoints`, exclusively: when the
// name is taken (the same name in the same minute) "_2", "_3", ... is appended, so an earlier meeting's
// files are never reused. The sanitized name is cut to 200 bytes. Folders are private (0700).
Result<std::filesystem::path> create_meeting_folder(
    const std::filesystem::path& base, const std::string& meeting_name,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace tavelo::audio
