/*
 * Turns log records into text lines in one process-wide vector that tests can search. The
 * constructor sets the record observer before it starts logging, and the function-local static in
 * instance() makes that happen on the first call. The observer, clear(), records() and contains()
 * take the same mutex, so records may arrive from other threads while a test reads.
 */
#include "log_capture.h"

#include "core/logging/logging.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace tavelo::testing {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_records;
std::unique_ptr<core::logging::LoggingGuard> g_guard;

const char* level_name(core::logging::Level level) {
    switch (level) {
        case core::logging::Level::Error: return "ERROR";
        case core::logging::Level::Warn: return "WARN";
        case core::logging::Level::Info: return "INFO";
        case core::logging::Level::Debug: return "DEBUG";
        case core::logging::Level::Trace: return "TRACE";
    }
    // Reached for a value with no case above; the stored line then starts with a space.
    return "";
}

}  // namespace

LogCapture::LogCapture() {
    auto dir = std::filesystem::temp_directory_path() / ("tavelo-llm-tests-" + std::to_string(::getpid()));
    core::logging::set_record_observer([](const core::logging::Record& record) {
        std::lock_guard lock(g_mutex);
        g_records.push_back(std::string(level_name(record.level)) + " " + std::string(record.target) + ": " +
                            std::string(record.message));
    });
    auto guard = core::logging::init(dir);
    // Throwing here leaves the static in instance() uninitialised, so the next call to instance()
    // runs the constructor again.
    if (!guard) throw std::runtime_error(guard.error());
    g_guard = std::move(guard).value();
}

LogCapture& LogCapture::instance() {
    static LogCapture capture;
    return capture;
}

void LogCapture::clear() {
    std::lock_guard lock(g_mutex);
    g_records.clear();
}

std::vector<std::string> LogCapture::records() const {
    std::lock_guard lock(g_mutex);
    return g_records;
}

bool LogCapture::contains(std::string_view text) const {
    std::lock_guard lock(g_mutex);
    for (const auto& record : g_records)
        if (record.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace tavelo::testing
