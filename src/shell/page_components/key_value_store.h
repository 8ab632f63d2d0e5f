#pragma once

#include "util/json.h"
#include "util/result.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace tavelo::shell {

// The pages' key-value store files (`preferences.json`, `analytics.json`) in the app data folder.
// Changes stay in memory until `save`, which writes the whole file atomically (temp, fsync, rename).
// A file that exists but cannot be read or parsed is never overwritten: every access to it fails until
// it reads cleanly again, so a passing glitch cannot replace the user's stored values with defaults.
class KeyValueStore {
public:
    explicit KeyValueStore(std::filesystem::path folder);

    // Only these names are served; anything else is refused.
    static bool is_known_file(std::string_view name);

    util::Result<util::Json> entries(const std::string& file);
    util::Result<util::Json> get(const std::string& file, const std::string& key);
    util::Result<void> set(const std::string& file, const std::string& key, util::Json value);
    util::Result<void> remove(const std::string& file, const std::string& key);
    util::Result<void> save(const std::string& file);
    // Drops unsaved changes and reads the file again.
    util::Result<util::Json> reload(const std::string& file);

private:
    util::Result<util::Json*> loaded(const std::string& file);  // under mutex_

    std::filesystem::path folder_;
    std::mutex mutex_;
    std::map<std::string, util::Json> files_;
};

// Writes `text` to `path` through a temp file in the same folder, fsync and rename; mode 0600.
util::Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace tavelo::shell
