#pragma once

#include <filesystem>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace tavelo::core::logging::panic_hook {

// Installs the process-wide hooks: std::terminate (uncaught exceptions) and fatal signals.
// Earlier handlers are chained, not replaced.
void install(const std::filesystem::path& log_dir);

// util::ensure_alternate_signal_stack() for the calling thread. install() does this for its own thread;
// threads of ours get it from util::start_thread, the runtime's pool threads at their first task.
void ensure_alternate_signal_stack();

// Receives "PANIC: {} at {}" for the crash-report client; set before threads run.
void set_fatal_message_sink(std::function<void(const std::string&)> sink);

// A fatal error of our own: crash file, fatal crash report, then the process ends with status 101.
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

// Exposed for tests: the crash file's content from its parts.
std::string format_report(std::string_view timestamp, std::string_view thread, std::string_view location,
                          std::string_view message, std::string_view backtrace);

}  // namespace tavelo::core::logging::panic_hook
