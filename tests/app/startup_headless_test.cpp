// The program started headless: start-up order and delays, the language after a restart, the recording
// wrappers' refusals.
#include "tests/app/app_fixture.h"
#include "tests/support/headless_session.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using tavelo::util::Json;

namespace tavelo::testing {
namespace {
namespace fs = std::filesystem;

// Reads all of the program's log files as one list of lines. With the error_code overload a
// missing folder gives an empty range instead of an exception, so this can be polled before the
// program has written anything.
std::vector<std::string> log_lines(const AppFolders& folders) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folders.log_dir(), ec))
        if (entry.path().filename().string().rfind("tavelo.", 0) == 0) files.push_back(entry.path());
    // A directory is listed in no fixed order; sorting by path puts the files' lines in the same
    // order on each call.
    std::sort(files.begin(), files.end());
    std::vector<std::string> lines;
    for (const auto& file : files) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
}

// Finds the first line at or after `from` that contains the text. The line at `from` is searched
// too, and a start past the end gives nullopt.
std::optional<std::size_t> find_line(const std::vector<std::string>& lines, const std::string& text,
                                     std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos) return i;
    return std::nullopt;
}

// Seconds since midnight from "2026-02-18T09:30:12.123456Z ...".
double time_of(const std::string& line) {
    // Works by fixed columns: hour at 11, minute at 14, nine characters of seconds at 17.
    // 09:30:12.123456 gives 32400 + 1800 + 12.123456 = 34212.123456. The date is not read, so two
    // results can be compared only within one day.
    int h = std::stoi(line.substr(11, 2)), m = std::stoi(line.substr(14, 2));
    double s = std::stod(line.substr(17, 9));
    return h * 3600 + m * 60 + s;
}

void write_dotenv(const AppFolders& folders, const std::string& text, mode_t mode) {
    fs::path dir = folders.config() / "com.tavelo.ai";
    fs::create_directories(dir);
    // The temporary stream is closed at the end of this statement, so the text is written before
    // the mode changes. chmod sets the mode exactly, where the umask would have cut bits from a
    // newly created file.
    std::ofstream(dir / ".env") << text;
    ::chmod((dir / ".env").c_str(), mode);
}

TEST(StartupHeadless, StartUpStepsAreLoggedInOrderWithTheirDelays) {
    AppFolders folders;
    write_dotenv(folders, "LANGFUSE_HOST=http://127.0.0.1:9\n", 0600);
    HeadlessSession session(folders);
    EXPECT_EQ(session.call("get_language_preference")["ok"], "ru");
    // The watcher starts 3 s after the database; keep the program up until it has logged.
    ASSERT_TRUE(eventually(
        [&] { return find_line(log_lines(folders), "Microphone watcher initialized").has_value(); },
        std::chrono::seconds(30)));
    EXPECT_EQ(session.finish(), 0);

    auto lines = log_lines(folders);
    const std::vector<std::string> in_order = {
        "Application setup complete",
        "Loaded .env from: \"" + (folders.config() / "com.tavelo.ai" / ".env").string() + "\"",
        "Failed to create system tray: no system tray in headless mode",
        "Initializing notification system...",
        "app_lib::whisper_engine::commands: ",
        "Models directory set to: " + (folders.app_data() / "models").string(),
        "Parakeet models directory set to: " + (folders.app_data() / "models").string(),
        "Database initialized successfully",
    };
    std::size_t at = 0;
    // Each search begins at the line found before, which proves the order while letting other
    // lines stand between.
    for (const auto& text : in_order) {
        auto found = find_line(lines, text, at);
        ASSERT_TRUE(found) << "missing after line " << at << ": " << text;
        at = *found;
    }
    // These three messages come from separate tasks with no fixed order among them, so each is
    // looked for from the database line on and not from the one before it.
    auto database = *find_line(lines, "Database initialized successfully");
    for (const std::string text : {"Google Calendar not connected, skipping sync initialization",
                                   "Google Calendar not connected, meeting reminders disabled",
                                   "🎤 Microphone watcher initialized on app launch"}) {
        auto found = find_line(lines, text, database);
        ASSERT_TRUE(found) << text;
    }
    auto watcher = *find_line(lines, "🎤 Microphone watcher initialized on app launch");
    double waited = time_of(lines[watcher]) - time_of(lines[database]);
    // Allows 50 ms under the 3 s delay: lines stamped 12.10 and 15.08 give 2.98 and pass. The
    // upper bound is wide for slow machines.
    EXPECT_GE(waited, 2.95);
    EXPECT_LT(waited, 30.0);
    EXPECT_TRUE(fs::is_directory(folders.app_data() / "models"));
    // The search minds case, so "meeting reminders disabled" above does not match.
    EXPECT_FALSE(find_line(lines, "Reminder").has_value());
}

// The text is the same as in the accepted file of the test before; what differs is mode 0666, with
// its write bits for group and others.
TEST(StartupHeadless, ADotenvOthersCanWriteIsIgnoredWithAWarning) {
    AppFolders folders;
    write_dotenv(folders, "LANGFUSE_HOST=http://127.0.0.1:9\n", 0666);
    HeadlessSession session(folders);
    session.call("get_language_preference");
    EXPECT_EQ(session.finish(), 0);
    auto lines = log_lines(folders);
    auto warning = find_line(lines, "not taken in full: writable by group or others");
    ASSERT_TRUE(warning);
    EXPECT_NE(lines[*warning].find(" WARN "), std::string::npos) << lines[*warning];
    // The start-up then goes on as if there were no file, although one is there.
    EXPECT_TRUE(find_line(lines, "No .env file found, using system environment variables"));
    EXPECT_FALSE(find_line(lines, "Loaded .env from"));
}

// The choice lasts as long as the process: "en" is read back in the same run, and a new run over
// the same folders answers "ru".
TEST(StartupHeadless, LanguageIsRuAgainAfterARestart) {
    AppFolders folders;
    {
        // The inner block ends the first program before the second starts, so the two do not use
        // the folders at the same time.
        HeadlessSession session(folders);
        EXPECT_EQ(session.call("get_language_preference")["ok"], "ru");
        EXPECT_TRUE(session.call("set_language_preference", {{"language", "en"}})["ok"].is_null());
        EXPECT_EQ(session.call("get_language_preference")["ok"], "en");
        EXPECT_EQ(session.finish(), 0);
    }
    HeadlessSession again(folders);
    EXPECT_EQ(again.call("get_language_preference")["ok"], "ru");
    EXPECT_EQ(again.finish(), 0);
}

TEST(StartupHeadless, RecordingWrappersStopWhileIdleIsNullAndStartNeedsAModel) {
    AppFolders folders;
    HeadlessSession session(folders);
    fs::path save = folders.app_data() / "recordings-tmp" / "2026" / "audio.mp4";
    Json stop_args = {{"args", {{"save_path", save.string()}}}};

    auto idle = session.call("stop_recording", stop_args);
    EXPECT_TRUE(idle.contains("ok") && idle["ok"].is_null()) << idle;
    // Two levels up is `recordings-tmp`, so neither it nor `2026` was made by a stop with nothing
    // to stop.
    EXPECT_FALSE(fs::exists(save.parent_path().parent_path()));

    // No speech model in a fresh data folder: the start is refused and the pages hear why.
    auto refused = session.call("start_recording", {{"meetingName", "Weekly"}});
    ASSERT_TRUE(refused.contains("err")) << refused;
    EXPECT_TRUE(refused["err"].get<std::string>().starts_with("Failed to start recording: ")) << refused;
    EXPECT_TRUE(session.wait_event("transcription-error", std::chrono::seconds(10)));
    // The refused start must not leave the program believing that it records.
    EXPECT_FALSE(session.call("is_recording")["ok"].get<bool>());
    EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace tavelo::testing
