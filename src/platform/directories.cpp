#include "platform/directories.h"

#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::platform {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> env_dir(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::nullopt;  // XDG: relative paths are invalid
    return fs::path(value);
}

std::optional<fs::path> xdg_or_home(const char* name, const char* home_relative) {
    if (auto dir = env_dir(name)) return dir;
    if (auto home = home_dir()) return *home / home_relative;
    return std::nullopt;
}

// Whether a folder can be made in `dir`: a probe folder is made and removed again. Asking access() is not
// enough, as it grants root every folder, a read-only mount's or /proc's included.
bool can_make_folders_in(const fs::path& dir) {
    std::string probe = (dir / ".tavelo-probe-XXXXXX").string();
    if (!::mkdtemp(probe.data())) return false;
    ::rmdir(probe.c_str());
    return true;
}

// The desktop's Videos folder as the user directories name it (user-dirs.dirs, in the user's language),
// when it holds our folder or can take it; GLib reads the file once per process.
std::optional<fs::path> user_videos_dir() {
    const char* videos = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS);
    if (!videos || videos[0] != '/') return std::nullopt;
    const fs::path dir(videos);
    std::error_code ec;
    if (fs::is_directory(dir / "Tavelo", ec)) return dir;
    if (fs::is_directory(dir, ec) && can_make_folders_in(dir)) return dir;
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> home_dir() {
    if (auto home = env_dir("HOME")) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> app_data_dir() {
    auto base = xdg_or_home("XDG_DATA_HOME", ".local/share");
    if (!base) return std::nullopt;
    return *base / kAppIdentifier;
}

std::optional<fs::path> app_config_dir() {
    auto base = xdg_or_home("XDG_CONFIG_HOME", ".config");
    if (!base) return std::nullopt;
    return *base / kAppIdentifier;
}

std::optional<fs::path> user_config_tavelo_dir() {
    auto base = xdg_or_home("XDG_CONFIG_HOME", ".config");
    if (!base) return std::nullopt;
    return *base / "tavelo";
}

std::optional<fs::path> default_recordings_dir() {
    if (auto videos = env_dir("XDG_VIDEOS_DIR")) return *videos / "Tavelo";
    if (auto videos = user_videos_dir()) return *videos / "Tavelo";
    if (auto home = home_dir()) return *home / "Videos" / "Tavelo";
    return std::nullopt;
}

Result<void> create_private_dirs(const fs::path& dir) {
    fs::path current;
    for (const auto& part : dir) {
        current /= part;
        if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return make_error(std::strerror(errno));
    }
    if (!fs::is_directory(dir)) return make_error("not a directory: " + dir.string());
    return {};
}

}  // namespace tavelo::platform
