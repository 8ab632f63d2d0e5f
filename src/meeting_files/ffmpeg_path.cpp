/*
 * Decides which ffmpeg the process runs and remembers the answer. ffmpeg_path fills a static from
 * default_ffmpeg_search, and find_ffmpeg_path_internal works through that search: PATH, then the
 * app's bin folder, then one installation followed by a second look in that folder. Both lookups
 * pass their candidates to is_trusted_executable, so an installed file is judged like one found on
 * PATH.
 */
#include "meeting_files/ffmpeg_path.h"

#include "core/logging/log.h"
#include "net/download.h"
#include "platform/deployment_settings.h"
#include "platform/directories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace tavelo::meeting_files::ffmpeg {

using platform::deployment_settings;

namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::ffmpeg";
namespace fs = std::filesystem;

std::optional<fs::path> search_path_variable(const std::string& path_variable) {
    if (path_variable.empty()) return std::nullopt;
    std::string_view rest = path_variable;
    for (;;) {
        // Given "/usr/bin::tools:/opt/bin", only /usr/bin/ffmpeg and /opt/bin/ffmpeg are looked
        // at. The last entry has no colon, so substr with npos takes the whole rest and the loop
        // ends after it.
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // Empty and relative entries mean the working directory: never searched.
        if (!dir.empty() && dir.front() == '/') {
            fs::path candidate = fs::path(std::string(dir)) / "ffmpeg";
            if (is_trusted_executable(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::optional<fs::path> in_app_bin(const FfmpegSearch& search) {
    if (!search.app_bin_dir) return std::nullopt;
    fs::path candidate = *search.app_bin_dir / "ffmpeg";
    if (is_trusted_executable(candidate)) return candidate;
    return std::nullopt;
}

}  // namespace

bool is_trusted_executable(const fs::path& path) {
    struct stat st {};
    // stat follows links, so a symlink is judged by the file it leads to, and a dangling one fails
    // here.
    if (::stat(path.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return false;
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
    // Mode 0755 passes, 0775 does not: members of the group could change the file.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

FfmpegSearch default_ffmpeg_search() {
    FfmpegSearch search;
    if (const char* path = std::getenv("PATH")) search.path_variable = path;
    if (auto data = platform::app_data_dir()) search.app_bin_dir = *data / "bin";
    if (search.app_bin_dir) {
        FfmpegInstallConfig config{deployment_settings().ffmpeg_download_url,
                                   deployment_settings().ffmpeg_download_sha256, *search.app_bin_dir};
        // The config is captured by value because the function is called after this scope has
        // ended. Without a data folder, install stays unset.
        search.install = [config] { return install_ffmpeg(config, net::download_http_client()); };
    }
    return search;
}

std::optional<fs::path> find_ffmpeg_path_internal(const FfmpegSearch& search) {
    LOG_DEBUG("Starting search for ffmpeg executable");
    if (auto found = search_path_variable(search.path_variable)) {
        LOG_DEBUG("Found ffmpeg in PATH: {:?}", found->string());
        return found;
    }
    LOG_DEBUG("ffmpeg not found in PATH");
    if (auto found = in_app_bin(search)) {
        LOG_DEBUG("Found ffmpeg in app bin folder: {:?}", found->string());
        return found;
    }
    if (!search.install) {
        LOG_ERROR("failed to install ffmpeg: {}", "no install folder");
        return std::nullopt;
    }
    LOG_DEBUG("ffmpeg not found. installing...");
    auto installed = search.install();
    if (!installed) {
        LOG_ERROR("failed to install ffmpeg: {}", installed.error());
        return std::nullopt;
    }
    // The path that install returned is not used; the file has to pass the same check as before.
    if (auto found = in_app_bin(search)) {
        LOG_DEBUG("found ffmpeg after installation: {:?}", found->string());
        return found;
    }
    LOG_ERROR("ffmpeg not found even after installation");
    return std::nullopt;
}

const std::optional<fs::path>& ffmpeg_path() {
    // C++ runs this initialiser once even with several threads; the others wait for it, possibly
    // through a whole download.
    static const std::optional<fs::path> path = find_ffmpeg_path_internal(default_ffmpeg_search());
    return path;
}

}  // namespace tavelo::meeting_files::ffmpeg
