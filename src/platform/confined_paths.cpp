/*
 * Decides whether a path lies inside one of a set of folders by comparing canonical paths part by
 * part. Two builders supply folder lists. Both checks send the path and each folder through
 * resolve and hand the results to is_within; one answers yes or no, the other returns the resolved
 * path.
 */
#include "platform/confined_paths.h"

#include "platform/directories.h"

#include <system_error>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::platform {
namespace fs = std::filesystem;

namespace {

// Compares whole components, not characters, so /data/app2 is not within /data/app. The root
// itself counts as inside.
bool is_within(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // trailing separator of the root
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

// Resolves the longest existing prefix through symlinks and appends the rest unchanged.
Result<fs::path> resolve(const fs::path& path) {
    fs::path existing = path;
    fs::path tail;
    std::error_code ec;
    // symlink_status does not follow the last link, so a dangling link counts as existing and
    // canonical then fails on it, instead of it passing as a name still to be created. With only
    // /data present, /data/new/a.txt leaves the tail new/a.txt.
    while (!fs::exists(fs::symlink_status(existing, ec)) && existing.has_relative_path()) {
        tail = tail.empty() ? existing.filename() : existing.filename() / tail;
        existing = existing.parent_path();
    }
    fs::path canonical = fs::canonical(existing, ec);
    if (ec) return make_error(ec.message());
    return tail.empty() ? canonical : canonical / tail;
}

}  // namespace

// A folder that cannot be determined is left out; with an empty list confine_to_roots refuses
// every path.
std::vector<fs::path> page_file_roots() {
    std::vector<fs::path> roots;
    if (auto data = platform::app_data_dir()) roots.push_back(*data);
    if (auto recordings = platform::default_recordings_dir()) roots.push_back(*recordings);
    return roots;
}

std::vector<fs::path> app_own_folders() {
    std::vector<fs::path> folders;
    for (auto dir :
         {platform::app_data_dir(), platform::app_config_dir(), platform::user_config_tavelo_dir()})
        if (dir) folders.push_back(*dir);
    return folders;
}

bool lies_within_any(const fs::path& path, const std::vector<fs::path>& folders) {
    auto resolved = resolve(path.lexically_normal());
    if (!resolved) return false;
    for (const auto& folder : folders) {
        auto folder_resolved = resolve(folder.lexically_normal());
        if (folder_resolved && is_within(*resolved, *folder_resolved)) return true;
    }
    return false;
}

Result<fs::path> confine_to_roots(const fs::path& path, const std::vector<fs::path>& roots) {
    if (!path.is_absolute()) return make_error("the path must be absolute");
    // Checked on the path as given, because lexically_normal would fold ".." away: /data/link/../x
    // becomes /data/x even where link points elsewhere.
    for (const auto& part : path)
        if (part == "..") return make_error("the path must not contain \"..\"");
    auto resolved = resolve(path.lexically_normal());
    if (!resolved) return resolved;
    for (const auto& root : roots) {
        // Roots are resolved too, so one reached through a symlink still matches the canonical
        // path.
        auto root_resolved = resolve(root.lexically_normal());
        if (root_resolved && is_within(*resolved, *root_resolved)) return resolved;
    }
    return make_error("the path is outside the app data folder and the recordings folder");
}

}  // namespace tavelo::platform
