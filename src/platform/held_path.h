#pragma once

// A path one process is filling (an unfinished download) carries an advisory lock for as long as that
// process works on it, as a live recording's folder does: another process's clean-up of leftovers removes
// only what no live process holds, and a lock dies with its process, so a killed one leaves its leftovers
// to the next clean-up.

#include "platform/fd.h"
#include "util/result.h"

#include <filesystem>

namespace tavelo::platform {

enum class PathKind { File, Folder };

class HeldPath {
public:
    // Locks `path`, made (an empty file, or a folder) when missing; an error when another process holds it.
    static util::Result<HeldPath> hold(const std::filesystem::path& path, PathKind kind);

    // False once the held path was removed or replaced under the lock (by something that ignores it).
    bool still_there() const;

private:
    HeldPath(Fd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
    Fd fd_;
    std::filesystem::path path_;
};

// Removes `path` (a file, or a folder with all it holds) unless a live process holds its lock; true when
// it was removed.
bool remove_unless_held(const std::filesystem::path& path);

}  // namespace tavelo::platform
