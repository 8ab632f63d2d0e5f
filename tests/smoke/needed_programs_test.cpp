// A program a test needs: missing, it skips the test, and on CI (CI=true) it fails it.

#include "tests/support/needed_programs.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace tavelo::testing {
namespace {

constexpr const char* kMissing = "tavelo-no-such-program";

TEST(NeededPrograms, NamesOnlyTheMissingOnes) {
    EXPECT_EQ(missing_programs({"sh", kMissing, "/bin/sh", "/no/such/ffmpeg"}),
              std::string(kMissing) + ", /no/such/ffmpeg");
    EXPECT_EQ(missing_programs({"sh"}), "");
}

void need_the_missing_program() { TAVELO_NEED_PROGRAMS("sh", kMissing); }

TEST(NeededPrograms, AMissingOneFailsTheTestOnCi) {
    ::setenv("CI", "true", 1);
    EXPECT_FATAL_FAILURE(need_the_missing_program(), kMissing);
    ::unsetenv("CI");
}

TEST(NeededPrograms, OnlyCiTrueIsCi) {
    for (const char* value : {"", "false", "1", "TRUE"}) {
        ::setenv("CI", value, 1);
        EXPECT_FALSE(on_ci()) << value;
    }
    ::setenv("CI", "true", 1);
    EXPECT_TRUE(on_ci());
    ::unsetenv("CI");
    EXPECT_FALSE(on_ci());
}

}  // namespace
}  // namespace tavelo::testing
