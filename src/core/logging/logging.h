#pragma once

#include "core/logging/log.h"
#include "util/result.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavelo::core::logging {

// One filtered record as handed to the crash-report bridge.
struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
};
using RecordObserver = std::function<void(const Record&)>;

class Writer;

// Keeps the background writer alive; dropping it flushes the queue for at most 1 s.
class LoggingGuard {
public:
    explicit LoggingGuard(std::shared_ptr<Writer> writer);
    LoggingGuard(LoggingGuard&&) noexcept = default;
    LoggingGuard& operator=(LoggingGuard&&) noexcept = default;
    ~LoggingGuard();

private:
    std::shared_ptr<Writer> writer_;
};

// `logs` in the app's config folder; nullopt when no config folder can be resolved.
std::optional<std::filesystem::path> resolve_log_dir();

// Builds and installs the pipeline; called once. Failure texts are the fatal start-up messages.
util::Result<std::unique_ptr<LoggingGuard>> init(const std::filesystem::path& log_dir);

// Error records become crash events, warn/info breadcrumbs; set before threads log.
void set_record_observer(RecordObserver observer);

// The folder `init` received, else `logs` under the app data folder.
util::Result<std::filesystem::path> get_log_dir_path();

// Parses the filter variable ("debug", "warn,app_lib::database=trace"); nullopt when invalid.
struct Filter {
    Level default_level = Level::Debug;
    std::vector<std::pair<std::string, Level>> targets;  // longest prefix wins
    bool enabled(Level level, std::string_view target) const;
};
std::optional<Filter> parse_filter(std::string_view directives);

// Exposed for tests: formatting and naming rules of the log files.
std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view file, int line, std::string_view message);
std::string log_file_name(std::chrono::system_clock::time_point when);
void prune_log_files(const std::filesystem::path& dir, std::size_t keep);

}  // namespace tavelo::core::logging
