#pragma once

#include <spdlog/formatter.h>

#include <memory>

namespace tavelo::core::logging {

// spdlog's formatter for our line layout (`format_line`): the record's logger name is its target and its
// source location the project-relative file and line.
class LogLineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;
};

}  // namespace tavelo::core::logging
