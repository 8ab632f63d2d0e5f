/*
 * Keeps, under each model name, the stamp of the files that failed to load, and answers whether
 * given files still carry that stamp. Callers take the stamp with `stamp_of` first, so no file is
 * touched while the lock is held.
 */
#include "whisper_engine/failed_loads.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace tavelo::whisper_engine {

std::optional<FilesStamp> stamp_of(std::span<const std::filesystem::path> files) {
    FilesStamp stamp;
    for (const auto& file : files) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        // One unreadable file voids the whole stamp, as a stamp of part of the set would describe
        // other files.
        if (ec) return std::nullopt;
        const auto changed = std::filesystem::last_write_time(file, ec);
        if (ec) return std::nullopt;
        stamp.total_bytes += size;
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(changed.time_since_epoch()).count();
        stamp.newest_change_ns = std::max<std::int64_t>(stamp.newest_change_ns, ns);
    }
    return stamp;
}

void FailedLoads::remember(const std::string& name, const FilesStamp& stamp) {
    std::lock_guard lock(mutex_);
    // A later failure under the same name replaces the earlier stamp.
    failed_[name] = stamp;
}

bool FailedLoads::failed(const std::string& name, const std::optional<FilesStamp>& stamp) const {
    // Without a stamp there is nothing to compare, so the model does not count as failed.
    if (!stamp) return false;
    std::lock_guard lock(mutex_);
    auto it = failed_.find(name);
    return it != failed_.end() && it->second == *stamp;
}

}  // namespace tavelo::whisper_engine
