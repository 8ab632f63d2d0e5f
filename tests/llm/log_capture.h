#pragma once

#include "core/logging/log.h"

#include <string>
#include <string_view>
#include <vector>

namespace tavelo::testing {

// Starts the log pipeline once per test process (into a temporary folder) and keeps the records of
// level info and above, as "LEVEL target: message".
class LogCapture {
public:
    static LogCapture& instance();
    void clear();
    std::vector<std::string> records() const;
    bool contains(std::string_view text) const;

private:
    LogCapture();
};

}  // namespace tavelo::testing
