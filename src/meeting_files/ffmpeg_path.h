#pragma once

// Finding the ffmpeg executable: on PATH, else in the app's own bin/ folder, else installed there from
// the configured archive. Only absolute PATH entries count, and a candidate must be an executable
// regular file owned by us or root and writable by no one else, so nothing planted in a working
// directory or a shared folder is ever run.

#include "meeting_files/ffmpeg/ffmpeg_install.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tavelo::meeting_files::ffmpeg {

struct FfmpegSearch {
    std::string path_variable;                         // the PATH to search
    std::optional<std::filesystem::path> app_bin_dir;  // $XDG_DATA_HOME/com.tavelo.ai/bin
    // Installs into app_bin_dir when nothing was found; unset means no installation.
    std::function<util::Result<std::filesystem::path>()> install;
};

// The search of this process's environment and deployment settings.
FfmpegSearch default_ffmpeg_search();

std::optional<std::filesystem::path> find_ffmpeg_path_internal(const FfmpegSearch& search);

// FFMPEG_PATH: the first reader runs the search; its result, found or not, holds for the process.
const std::optional<std::filesystem::path>& ffmpeg_path();

// Whether `path` may be run as ffmpeg (see above).
bool is_trusted_executable(const std::filesystem::path& path);

}  // namespace tavelo::meeting_files::ffmpeg
