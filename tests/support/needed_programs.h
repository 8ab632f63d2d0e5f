#pragma once

// The programs a test drives (paplay, ffmpeg, espeak-ng, ...) and the test peers it talks to (display, bus,
// sound server, keyring). One that is missing skips the test on a developer's machine; on CI (CI=true), where
// scripts/setup installs them all and scripts/with-peers starts the peers, it fails the test, so that a
// broken setup cannot pass as a run of skipped tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>

#include <unistd.h>

namespace tavelo::testing {

inline bool program_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const auto file = std::filesystem::path(folder.empty() ? "." : folder) / name;
        if (::access(file.c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Those of `programs` that are not on PATH, joined by ", "; empty when every one is there.
inline std::string missing_programs(std::initializer_list<std::string_view> programs) {
    std::string missing;
    for (const auto name : programs) {
        if (program_on_path(name)) continue;
        if (!missing.empty()) missing += ", ";
        missing += name;
    }
    return missing;
}

inline bool on_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

}  // namespace tavelo::testing

// Skips the current test, or on CI fails it, from a test body or SetUp; used as GTEST_SKIP() is:
//   if (!load_peers_env()) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
#define TAVELO_SKIP_OR_FAIL_ON_CI()                                                            \
    return GTEST_MESSAGE_(                                                                     \
        ::tavelo::testing::on_ci() ? "missing on CI (scripts/setup, scripts/with-peers)" : "", \
        ::tavelo::testing::on_ci() ? ::testing::TestPartResult::kFatalFailure                  \
                                   : ::testing::TestPartResult::kSkip)

// Skips (or on CI fails) the current test, from a test body or SetUp, unless every program named is on PATH.
#define TAVELO_NEED_PROGRAMS(...)                                                                  \
    do {                                                                                           \
        const auto tavelo_missing_ = ::tavelo::testing::missing_programs({__VA_ARGS__});           \
        if (!tavelo_missing_.empty()) TAVELO_SKIP_OR_FAIL_ON_CI() << tavelo_missing_ << " needed"; \
    } while (false)
