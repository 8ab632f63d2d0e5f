/*
 * Keeps a JSON object in memory for each store file, read from the folder on first use. The public
 * operations on a store take the mutex and then go through the same loading step, which refuses
 * unknown names. Setting and removing change memory only; nothing reaches the disk until save, and
 * reload drops what was not saved.
 */
#include "shell/page_components/key_value_store.h"
#include "util/json_limits.h"

#include "core/logging/log.h"
#include "platform/atomic_file.h"
#include "platform/directories.h"

#include <array>
#include <fstream>
#include <sstream>

using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::parse_json_bounded;
using tavelo::util::Result;

namespace tavelo::shell {
namespace {
constexpr std::string_view kLogTarget = "app_lib::store";
constexpr std::array<std::string_view, 2> kKnownFiles = {"preferences.json", "analytics.json"};
}  // namespace

// The page components' failure text names the file the page asked for.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text) {
    auto written = platform::write_file_atomically(path, text);
    if (!written) return make_error("cannot write " + path.string() + ": " + written.error());
    return {};
}

KeyValueStore::KeyValueStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

// Only exact names pass, so a name such as "../x.json" is never joined to the folder.
bool KeyValueStore::is_known_file(std::string_view name) {
    for (auto known : kKnownFiles)
        if (known == name) return true;
    return false;
}

// Call with the mutex held. The pointer leads into the map and is good only until that entry is
// erased. A failed load caches nothing, so the next call tries again.
Result<Json*> KeyValueStore::loaded(const std::string& file) {
    if (!is_known_file(file)) return make_error("Unknown store file: " + file);
    if (auto it = files_.find(file); it != files_.end()) return &it->second;
    auto path = folder_ / file;
    std::error_code ec;
    // A missing file is an empty store, and no file is created for it. An error code means its
    // presence could not be determined, which must not pass for empty.
    if (!std::filesystem::exists(path, ec)) {
        if (ec) return make_error("Failed to read store " + file + ": " + ec.message());
        return &(files_[file] = Json::object());
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) return make_error("Failed to read store " + file + ": cannot open the file");
    Json parsed = parse_json_bounded(text.str());
    // Valid JSON such as [1, 2] is refused too. Since save also loads first, it fails as well and
    // cannot overwrite such a file.
    if (!parsed.is_object()) {
        LOG_WARN("Store file {} is unreadable; leaving it untouched", file);
        return make_error("Failed to read store " + file + ": the file is not a JSON object");
    }
    return &(files_[file] = std::move(parsed));
}

Result<Json> KeyValueStore::entries(const std::string& file) {
    std::lock_guard lock(mutex_);
    auto data = loaded(file);
    if (!data) return std::move(data).take_error();
    // Returns a copy made under the lock, so later changes to the store do not reach it.
    return **data;
}

Result<Json> KeyValueStore::get(const std::string& file, const std::string& key) {
    std::lock_guard lock(mutex_);
    auto data = loaded(file);
    if (!data) return std::move(data).take_error();
    auto it = (*data)->find(key);
    // A missing key and a key stored as null both answer null.
    return it == (*data)->end() ? Json(nullptr) : *it;
}

Result<void> KeyValueStore::set(const std::string& file, const std::string& key, Json value) {
    std::lock_guard lock(mutex_);
    auto data = loaded(file);
    if (!data) return std::move(data).take_error();
    (**data)[key] = std::move(value);
    return {};
}

Result<void> KeyValueStore::remove(const std::string& file, const std::string& key) {
    std::lock_guard lock(mutex_);
    auto data = loaded(file);
    if (!data) return std::move(data).take_error();
    (*data)->erase(key);
    return {};
}

Result<void> KeyValueStore::save(const std::string& file) {
    std::lock_guard lock(mutex_);
    auto data = loaded(file);
    if (!data) return std::move(data).take_error();
    // The folder must exist before the file can be written. Saving a store that was never filled
    // writes an empty object.
    if (auto made = platform::create_private_dirs(folder_); !made) return std::move(made).take_error();
    auto written = write_file_atomically(folder_ / file, (*data)->dump(2) + "\n");
    if (!written) return make_error("Failed to save store " + file + ": " + written.error());
    return {};
}

Result<Json> KeyValueStore::reload(const std::string& file) {
    std::lock_guard lock(mutex_);
    // Erased first, or the loading step would return the cached object. If the new read fails, the
    // unsaved changes are gone all the same.
    files_.erase(file);
    auto data = loaded(file);
    if (!data) return std::move(data).take_error();
    return **data;
}

}  // namespace tavelo::shell
