#pragma once

// The model files that failed to load as a model, for both speech engines. Discovery looks only at names
// and sizes, so without this a file the engine could not read as a model would be listed as available
// again at the next discovery, and a start would try it again. A failure holds while the files are the ones
// that failed (same sizes and change times): a new download or another copy puts the model back.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace tavelo::whisper_engine {

// What tells one set of model files from another without reading them.
struct FilesStamp {
    std::uint64_t total_bytes = 0;
    std::int64_t newest_change_ns = 0;
    bool operator==(const FilesStamp&) const = default;
};
// Nothing when a file is absent.
std::optional<FilesStamp> stamp_of(std::span<const std::filesystem::path> files);

class FailedLoads {
public:
    void remember(const std::string& name, const FilesStamp& stamp);
    // True while the model's files are those that failed.
    bool failed(const std::string& name, const std::optional<FilesStamp>& stamp) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, FilesStamp> failed_;
};

}  // namespace tavelo::whisper_engine
