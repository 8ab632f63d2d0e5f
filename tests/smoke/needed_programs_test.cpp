// A program or test peer a test needs: missing, it skips the test, and on CI (CI=true) it fails it.

#include "tests/support/needed_programs.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace tavelo::testing {
namespace {

// Checks the helpers that decide whether a test may run without a program or peer it needs. The
// tests set or clear the CI variable, run a small function that uses the macro, and look at the
// result that gtest recorded. The variable belongs to the whole process, so the tests that change
// it end by unsetting it.
constexpr const char* kMissing = "tavelo-no-such-program";

TEST(NeededPrograms, NamesOnlyTheMissingOnes) {
    // Bare names and full paths may be mixed, and the missing ones keep their order in the answer.
    EXPECT_EQ(missing_programs({"sh", kMissing, "/bin/sh", "/no/such/ffmpeg"}),
              std::string(kMissing) + ", /no/such/ffmpeg");
    EXPECT_EQ(missing_programs({"sh"}), "");
}

// Takes no arguments and uses no locals, because EXPECT_FATAL_FAILURE cannot refer to the local
// variables of the test around it.
void need_the_missing_program() { TAVELO_NEED_PROGRAMS("sh", kMissing); }

TEST(NeededPrograms, AMissingOneFailsTheTestOnCi) {
    ::setenv("CI", "true", 1);
    EXPECT_FATAL_FAILURE(need_the_missing_program(), kMissing);
    ::unsetenv("CI");
}

// In a function of its own, the macro ends only this call and the loop below goes on.
void miss_a_peer() { TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set"; }

// What a missing peer leaves in the test's results, off CI and on it.
TEST(NeededPrograms, AMissingPeerSkipsOffCiAndFailsOnCi) {
    const struct {
        const char* ci;
        ::testing::TestPartResult::Type result;
    } cases[] = {{nullptr, ::testing::TestPartResult::kSkip},
                 {"false", ::testing::TestPartResult::kSkip},
                 {"true", ::testing::TestPartResult::kFatalFailure}};
    for (const auto& c : cases) {
        if (c.ci)
            ::setenv("CI", c.ci, 1);
        else
            ::unsetenv("CI");
        ::testing::TestPartResultArray results;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            // Results go to `results` only while the reporter lives. Its block ends before the
            // assertions, so theirs count for the real test.
            miss_a_peer();
        }
        ASSERT_EQ(results.size(), 1) << (c.ci ? c.ci : "unset");
        EXPECT_EQ(results.GetTestPartResult(0).type(), c.result) << (c.ci ? c.ci : "unset");
        EXPECT_NE(std::string(results.GetTestPartResult(0).message()).find("TAVELO_PEERS_ENV is not set"),
                  std::string::npos);
    }
    ::unsetenv("CI");
}

// The comparison is exact: neither "1" nor "TRUE" counts, and an unset variable is the same as
// off.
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
