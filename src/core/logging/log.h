#pragma once

// Process-wide log pipeline. Each .cpp that logs declares its target once:
//   namespace { constexpr std::string_view kLogTarget = "app_lib::database"; }
// and then writes LOG_INFO("Opened {}", path).

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace tavelo::core::logging {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

bool enabled(Level level, std::string_view target);

// A compiler's path of a source file, written relative to the project root ("src/app/run.cpp"),
// whatever folder or compiler cache built it.
std::string_view project_relative_path(std::string_view file);
void write(Level level, std::string_view target, const char* file, int line, std::string message);

}  // namespace tavelo::core::logging

#define TAVELO_LOG(level, ...)                                                                               \
    do {                                                                                                     \
        if (::tavelo::core::logging::enabled(level, kLogTarget))                                             \
            ::tavelo::core::logging::write(level, kLogTarget, __FILE__, __LINE__, fmt::format(__VA_ARGS__)); \
    } while (0)

#define LOG_ERROR(...) TAVELO_LOG(::tavelo::core::logging::Level::Error, __VA_ARGS__)
#define LOG_WARN(...) TAVELO_LOG(::tavelo::core::logging::Level::Warn, __VA_ARGS__)
#define LOG_INFO(...) TAVELO_LOG(::tavelo::core::logging::Level::Info, __VA_ARGS__)
#define LOG_DEBUG(...) TAVELO_LOG(::tavelo::core::logging::Level::Debug, __VA_ARGS__)
#define LOG_TRACE(...) TAVELO_LOG(::tavelo::core::logging::Level::Trace, __VA_ARGS__)
