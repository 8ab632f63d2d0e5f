#pragma once

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace tavelo::core::logging {

// One file per UTC day (`log_file_name`), at most `max_files` of them: spdlog's own daily sink names files
// in local time and prunes only an unbroken run of days. Written by one thread only, hence no lock.
class DailyLogFileSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    DailyLogFileSink(std::filesystem::path dir, std::size_t max_files);

    // Prunes to make room and opens today's file; false when it cannot be opened.
    bool open_initial();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    bool open_for(std::chrono::system_clock::time_point now);
    void rotate_if_needed(std::chrono::system_clock::time_point now);

    std::filesystem::path dir_;
    std::size_t max_files_;
    std::ofstream file_;
    std::chrono::sys_days file_day_{};
};

}  // namespace tavelo::core::logging
