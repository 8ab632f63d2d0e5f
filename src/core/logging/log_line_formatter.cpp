/*
 * Turns an spdlog record into a line of text by translating its level and passing its fields to
 * `format_line`, which also adds the line feed.
 */
#include "core/logging/log_line_formatter.h"

#include "core/logging/logging.h"

namespace tavelo::core::logging {

namespace {
Level level_of(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return Level::Trace;
        case spdlog::level::debug: return Level::Debug;
        case spdlog::level::info: return Level::Info;
        case spdlog::level::warn: return Level::Warn;
        default: return Level::Error;
    }
}
}  // namespace

void LogLineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    // A null file name becomes an empty view, since a string_view cannot be built from a null
    // pointer; `format_line` then leaves the location out.
    const std::string line = format_line(
        msg.time, level_of(msg.level), std::string_view(msg.logger_name.data(), msg.logger_name.size()),
        msg.source.filename ? std::string_view(msg.source.filename) : std::string_view(), msg.source.line,
        std::string_view(msg.payload.data(), msg.payload.size()));
    dest.append(line.data(), line.data() + line.size());
}

std::unique_ptr<spdlog::formatter> LogLineFormatter::clone() const {
    return std::make_unique<LogLineFormatter>();
}

}  // namespace tavelo::core::logging
