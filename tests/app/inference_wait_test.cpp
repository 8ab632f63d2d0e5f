// How whisper.cpp's threads wait between steps, as libgomp took it from the environment when it loaded
// (OMP_DISPLAY_ENV has it print what it read): in every role of the program, and in a program that links
// whisper.cpp itself, as this test program does.
#include "tests/app/app_fixture.h"
#include "tests/support/app_process.h"
#include "tests/support/headless_session.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::testing {
namespace {
namespace fs = std::filesystem;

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

// What this test program's libgomp printed when started again with `env` added.
std::string display_of_this_test_program(const std::map<std::string, std::string>& env) {
    std::string command = "env OMP_DISPLAY_ENV=verbose";
    for (const auto& [name, value] : env) command += " " + name + "='" + value + "'";
    command += " '" + fs::read_symlink("/proc/self/exe").string() + "' --gtest_list_tests 2>&1 >/dev/null";
    std::string text;
    if (FILE* out = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
        ::pclose(out);
    }
    return text;
}

class InferenceThreadsWait : public ::testing::Test {
protected:
    // This program was itself started with the policy: its children start with nothing said unless a case
    // says it.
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
        {"--headless", {"--headless"}, {}, "PASSIVE", "0"},
        {"--serve", {"--serve"}, {}, "PASSIVE", "0"},
        {"the desktop window", {}, {}, "PASSIVE", "0"},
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

TEST_F(InferenceThreadsWait, AsleepInAProgramThatLinksTheInferenceLibrary) {
    const Case cases[] = {
        {"nothing said", {}, {}, "PASSIVE", "0"},
        {"the user's OMP_WAIT_POLICY", {}, {{"OMP_WAIT_POLICY", "active"}}, "ACTIVE", "30000000000"},
        {"the user's GOMP_SPINCOUNT", {}, {{"GOMP_SPINCOUNT", "1234"}}, std::nullopt, "1234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_shown(display_of_this_test_program(c.env), c);
    }
}

}  // namespace
}  // namespace tavelo::testing
