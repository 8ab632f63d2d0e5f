#pragma once

#include "util/result.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace tavelo::meeting_files {

// platform::default_recordings_dir(), else "Tavelo" in the working directory. Creates nothing.
std::filesystem::path get_default_recordings_folder();

// A readable folder name from a title: each run of reserved characters (" * / : < > ? \ |) and control
// characters, with the white space around it, becomes one space when it held white space and one '_'
// otherwise; then white space and '_' are trimmed from both ends and dots from the start. Never a doubled
// separator: "Q3: review/plan?" gives "Q3 review_plan".
std::string sanitize_filename(const std::string& name);

// Creates "{sanitized name}_{%Y-%m-%d_%H-%M UTC}" in `base` with its `.checkpoints`, exclusively: when the
// name is taken (the same name in the same minute) "_2", "_3", ... is appended, so an earlier meeting's
// files are never reused. The sanitized name is cut to 200 bytes; when nothing is left of it the folder
// is named by the time alone. Folders are private (0700).
util::Result<std::filesystem::path> create_meeting_folder(
    const std::filesystem::path& base, const std::string& meeting_name,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace tavelo::meeting_files
