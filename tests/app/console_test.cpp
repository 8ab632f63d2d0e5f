/*
 * Tests the console and system settings commands with small shell scripts in place of the terminal
 * and the settings program. Each test points the module at its script, registers the commands on a
 * headless fixture, calls them and reads the script's log. The log is polled, because a started
 * program may write it after the reply. The override is not tied to the fixture, so each test sets
 * it again at the end.
 */
#include "app/console.h"
#include "app/system_settings.h"
#include "tests/app/app_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using tavelo::core::ShellMode;

namespace tavelo::testing {

using app::console_is_open;
using app::register_console_commands;
using app::register_system_settings_commands;
using app::set_console_terminal_for_tests;
using app::set_settings_program_for_tests;

namespace {
namespace fs = std::filesystem;

// A stand-in program that appends its arguments to a file, then stays up (a terminal) or exits.
fs::path write_stub(const fs::path& dir, const std::string& name, bool stays) {
    // Each start adds one line to a log named after the stub: "terminal" writes terminal.log
    // beside itself. `exec` makes sleep replace the shell, so ending the started process leaves no
    // child behind.
    fs::path stub = dir / name;
    // The temporary stream closes at the end of the statement; a script still open for writing
    // could not be executed.
    std::ofstream(stub) << "#!/bin/sh\necho \"$*\" >> \"" << (dir / (name + ".log")).string() << "\"\n"
                        << (stays ? "exec sleep 60\n" : "");
    ::chmod(stub.c_str(), 0755);
    return stub;
}

// A missing file gives an empty list, so polling may begin before the stub has run.
std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Console, ToggleShowsThenHidesAndHideClosesEveryConsole) {
    TempDir dir;
    set_console_terminal_for_tests(write_stub(dir.path(), "terminal", true).string());
    AppFixture fixture{ShellMode::Headless};
    register_console_commands(fixture.registry);

    EXPECT_EQ(fixture.call("toggle_console").value, "Console opened in Terminal");
    // The start must be logged before the console is closed, or the stub could end before writing
    // and the later count of three would be off.
    ASSERT_TRUE(eventually([&] { return lines_of(dir.path() / "terminal.log").size() == 1; }));
    auto args = lines_of(dir.path() / "terminal.log")[0];
    // rfind from position 0 matches at the start only, so this checks the prefix.
    EXPECT_EQ(args.rfind("-e tail -F /", 0), 0u) << args;
    EXPECT_NE(args.find("/tavelo."), std::string::npos) << args;
    EXPECT_TRUE(console_is_open());

    EXPECT_EQ(fixture.call("toggle_console").value, "Console closed");
    EXPECT_TRUE(eventually([] { return !console_is_open(); }));

    EXPECT_EQ(fixture.call("show_console").value, "Console opened in Terminal");
    EXPECT_EQ(fixture.call("show_console").value, "Console opened in Terminal");
    // Three starts in all: one from the first toggle and two from show_console, which opens
    // another terminal even when one is up. The single hide below then closes both.
    ASSERT_TRUE(eventually([&] { return lines_of(dir.path() / "terminal.log").size() == 3; }));
    EXPECT_EQ(fixture.call("hide_console").value, "Console closed");
    EXPECT_FALSE(console_is_open());
    // Opening here shows that the hide left nothing counted as open.
    EXPECT_EQ(fixture.call("toggle_console").value, "Console opened in Terminal");
    fixture.call("hide_console");

    set_console_terminal_for_tests((dir.path() / "no-such-terminal").string());
    // A terminal that cannot be started is reported in the reply itself, with the system's error
    // text.
    auto missing = fixture.call("show_console");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, "Failed to open console: No such file or directory (os error 2)");
    set_console_terminal_for_tests("");
}

TEST(SystemSettings, KnownPanesOpenTheSettingsToolOthersOnlyLog) {
    TempDir dir;
    set_settings_program_for_tests(write_stub(dir.path(), "settings", false).string());
    AppFixture fixture{ShellMode::Headless};
    register_system_settings_commands(fixture.registry);

    // All five calls succeed with null, but just the first two start the tool; the others,
    // "--help" among them, never reach its command line.
    for (std::string pane :
         {"Privacy_Microphone", "Privacy_ScreenCapture", "", "Privacy_Unknown", "--help"}) {
        auto reply = fixture.call("open_system_settings", {{"preferencePane", pane}});
        EXPECT_TRUE(reply.ok && reply.value.is_null()) << pane << ": " << reply.value;
    }
    ASSERT_TRUE(eventually([&] { return lines_of(dir.path() / "settings.log").size() == 2; }));
    auto opened = lines_of(dir.path() / "settings.log");
    std::sort(opened.begin(), opened.end());  // the two starts race
    EXPECT_EQ(opened, (std::vector<std::string>{"microphone", "sharing"}));
    // Leaving the argument out is an error, unlike an empty or unknown pane.
    EXPECT_FALSE(fixture.call("open_system_settings").ok);

    // A desktop without the settings tool: the reply stays null.
    set_settings_program_for_tests((dir.path() / "absent").string());
    EXPECT_TRUE(fixture.call("open_system_settings", {{"preferencePane", "Privacy_Microphone"}}).ok);
    set_settings_program_for_tests("");
}

}  // namespace
}  // namespace tavelo::testing
