#include "core/logging/daily_log_file_sink.h"

#include "core/logging/logging.h"
#include "platform/fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace tavelo::core::logging {

DailyLogFileSink::DailyLogFileSink(std::filesystem::path dir, std::size_t max_files)
    : dir_(std::move(dir)), max_files_(max_files) {}

bool DailyLogFileSink::open_initial() {
    prune_log_files(dir_, max_files_ - 1);
    return open_for(std::chrono::system_clock::now());
}

bool DailyLogFileSink::open_for(std::chrono::system_clock::time_point now) {
    // Readable by the user alone, also a file an earlier build left readable to others.
    auto path = dir_ / log_file_name(now);
    {
        platform::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        if (!fd) return false;
        ::fchmod(fd.get(), 0600);
    }
    std::ofstream next(path, std::ios::app | std::ios::binary);
    if (!next) return false;
    file_ = std::move(next);
    file_day_ = std::chrono::floor<std::chrono::days>(now);
    return true;
}

void DailyLogFileSink::rotate_if_needed(std::chrono::system_clock::time_point now) {
    if (std::chrono::floor<std::chrono::days>(now) <= file_day_) return;
    prune_log_files(dir_, max_files_ - 1);
    if (!open_for(now)) std::fprintf(stderr, "tavelo: could not open the log file of a new day\n");
}

void DailyLogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    // The day of writing decides the file, as before: a line queued before midnight may land after it.
    rotate_if_needed(std::chrono::system_clock::now());
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    file_.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void DailyLogFileSink::flush_() { file_.flush(); }

}  // namespace tavelo::core::logging
