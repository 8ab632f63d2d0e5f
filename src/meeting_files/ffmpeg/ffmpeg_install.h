#pragma once

// Installing ffmpeg from a pinned archive: https only (loopback http for tests), a private temporary
// folder, the SHA-256 checked before anything is unpacked, only the named regular files taken from the
// archive's top level (no paths, no links), mode 0755, and an atomic rename into place.

#include "net/http_post.h"
#include "util/result.h"

#include <filesystem>
#include <string>

namespace tavelo::meeting_files::ffmpeg {

struct FfmpegInstallConfig {
    std::string download_url;  // ffmpeg_download_url
    std::string sha256_hex;    // ffmpeg_download_sha256
    std::filesystem::path bin_dir;
};

// Returns the installed executable's path, or the reason it was not installed.
util::Result<std::filesystem::path> install_ffmpeg(const FfmpegInstallConfig& config,
                                                   const net::TransferSettings& client);

// Lower-case hex SHA-256 of a file.
util::Result<std::string> sha256_file(const std::filesystem::path& path);

// The version word of `ffmpeg -version` ("ffmpeg version 5.1.6 ..." gives "5.1.6").
util::Result<std::string> read_ffmpeg_version(const std::filesystem::path& ffmpeg);

}  // namespace tavelo::meeting_files::ffmpeg
