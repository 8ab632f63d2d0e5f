// How whisper.cpp's threads wait between steps, as libgomp took it from the environment when it loaded
// (OMP_DISPLAY_ENV has it print what it read), in every role of the program.
#include "tests/app/app_fixture.h"
#include "tests/support/app_process.h"
#include "tests/support/headless_session.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::testing {
namespace {

constexpr const char* kDisplayEnd = "OPENMP DISPLAY ENVIRONMENT END";

// The value libgomp printed for `name` ("  NAME = 'value'"), if it did.
std::optional<std::string> shown(const std::string& text, const std::string& name) {
    const std::string mark = "  " + name + " = '";
    const auto at = text.find(mark);
    if (at == std::string::npos) return std::nullopt;
    const auto begin = at + mark.size();
    return text.substr(begin, text.find('\'', begin) - begin);
}

// What the program's libgomp printed as it loaded, the program then stopped.
std::string display_of_program(const std::vector<std::string>& args, std::map<std::string, std::string> env) {
    AppFolders folders;
    env["OMP_DISPLAY_ENV"] = "verbose";
    AppProcess app(folders, "", env, args);
    eventually([&] { return app.stderr_text().find(kDisplayEnd) != std::string::npos || !app.alive(); },
               std::chrono::seconds(60));
    app.terminate();
    return app.stderr_text();
}

class InferenceThreadsWait : public ::testing::Test {
protected:
    // The test run may have started this program with the policy: its children start with nothing said
    // unless a case says it.
    void SetUp() override {
        ::unsetenv("OMP_WAIT_POLICY");
        ::unsetenv("GOMP_SPINCOUNT");
    }
};

struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::optional<std::string> policy;  // as libgomp prints it (nothing said prints as PASSIVE too)
    std::string spin_count;             // what decides whether a waiting thread spins
};

void expect_shown(const std::string& text, const Case& c) {
    ASSERT_NE(text.find(kDisplayEnd), std::string::npos) << text;
    if (c.policy) {
        EXPECT_EQ(shown(text, "OMP_WAIT_POLICY"), c.policy) << text;
    }
    EXPECT_EQ(shown(text, "GOMP_SPINCOUNT"), c.spin_count) << text;
}

TEST_F(InferenceThreadsWait, AsleepInEveryRoleUnlessTheUserSaidOtherwise) {
    const Case cases[] = {
        {"--headless", {"--headless"}, {}, std::nullopt, "10000"},
        {"--serve", {"--serve"}, {}, std::nullopt, "10000"},
        {"the desktop window", {}, {}, std::nullopt, "10000"},
        {"--headless, the user's OMP_WAIT_POLICY",
         {"--headless"},
         {{"OMP_WAIT_POLICY", "active"}},
         "ACTIVE",
         "30000000000"},
        {"--headless, the user's GOMP_SPINCOUNT",
         {"--headless"},
         {{"GOMP_SPINCOUNT", "1234"}},
         std::nullopt,
         "1234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_shown(display_of_program(c.args, c.env), c);
    }
}

}  // namespace
}  // namespace tavelo::testing
