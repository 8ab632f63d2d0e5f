/*
 * Runs the program as a child session with no window and checks it from outside, through its JSON
 * replies, exit code and log files. Each test makes its own AppFolders, starts a HeadlessSession
 * on them, and closes it with finish(), where 0 is the expected exit code. Log files are read
 * after finish(), when the process can write no more.
 */
#include "tests/support/headless_session.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace tavelo::testing {
namespace {

// Joins the text of the matching files in the order the directory gives them, which is not sorted.
// The iterator throws when the folder does not exist, so a caller needs a run that has logged.
std::string read_logs(const AppFolders& folders) {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(folders.log_dir())) {
        if (!entry.path().filename().string().starts_with("tavelo.")) continue;
        std::ifstream in(entry.path());
        all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
}

// The speech runtime's load (seconds from a cold disk) runs beside the main thread: while it cannot end (its
// library a FIFO nobody writes to yet) the status answers "loading", and once it ends it tells the outcome.
TEST(Headless, TheTranscriptionStatusDoesNotWaitForTheSpeechRuntimeToLoad) {
    using namespace std::chrono_literals;
    AppFolders folders;
    const auto library = folders.root.path() / "libonnxruntime.so.1";
    // The FIFO must exist before the session starts, since the program takes the path from its
    // environment. Opening a FIFO for reading blocks until a writer opens it, which holds the load
    // at a known point.
    ASSERT_EQ(::mkfifo(library.c_str(), 0600), 0);
    HeadlessSession session(folders, {{"TAVELO_ONNXRUNTIME_LIBRARY", library.string()}});
    // The 30 s is a limit for each call. A status that waited for the load would use it up here,
    // because the writer comes only later in this same test.
    const auto runtime = [&] { return session.call("get_transcription_status", {}, 30s)["ok"]; };
    auto status = runtime();
    EXPECT_EQ(status["speech_runtime"], "loading") << status.dump();
    EXPECT_EQ(status["speech_runtime_ready"], false) << status.dump();
    EXPECT_EQ(runtime()["speech_runtime"], "loading");

    // The load's open of the library waits for a writer; one that comes and goes gives it an empty FIFO.
    const auto guard = std::chrono::steady_clock::now() + 60s;
    int writer = -1;
    // With O_NONBLOCK, opening a FIFO for writing fails while nobody has it open for reading.
    // Success therefore proves that the load has reached its library; without the flag this open
    // could block past the guard.
    while ((writer = ::open(library.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the runtime's load never opened its library";
        std::this_thread::sleep_for(10ms);
    }
    ::close(writer);
    // Each round asks again, and both waits share the one 60 s guard.
    while ((status = runtime())["speech_runtime"] == "loading")
        ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the runtime's load never ended";
    // An empty file is no loadable library, so the load ends in failure. The ready flag is false
    // here as it was during loading; only the text tells the two states apart.
    EXPECT_EQ(status["speech_runtime"], "unavailable") << status.dump();
    EXPECT_EQ(status["speech_runtime_ready"], false);
    EXPECT_EQ(session.finish(), 0);
}

TEST(Headless, RepliesToEveryLineAndExitsCleanlyAtEndOfInput) {
    AppFolders folders;
    HeadlessSession session(folders);
    EXPECT_EQ(session.call("no_such_command")["err"], "Command no_such_command not found");
    // The message argument is absent as well, yet the error names the level, whose type is wrong.
    EXPECT_EQ(session.call("write_frontend_log", {{"level", 5}})["err"],
              "invalid args `level` for command `write_frontend_log`: invalid type: integer `5`, expected a "
              "string");
    // The speech runtime may still be loading (beside the main thread) or be loaded already.
    auto status = session.call("get_transcription_status")["ok"];
    // Compares the two fields with each other, so it holds whichever state the load has reached.
    EXPECT_EQ(status["speech_runtime_ready"], status["speech_runtime"] == "ready") << status.dump();
    // These two fields depend on timing. Without them the rest can be compared as exact text,
    // which also catches a field added or lost.
    status.erase("speech_runtime");
    status.erase("speech_runtime_ready");
    EXPECT_EQ(status.dump(), R"({"chunks_in_queue":0,"is_processing":false,"last_activity_ms":0})");

    // Three bad lines go out before a reply is read, so the replies must come in the order sent:
    // no id for the first, 77 for the second although its cmd is a number, and an error for the
    // array.
    session.send_raw("this is not json");
    session.send_raw(R"({"id":77,"cmd":12})");
    session.send_raw(R"([1,2,3])");
    auto malformed = session.next_message(std::chrono::seconds(30));
    ASSERT_TRUE(malformed);
    EXPECT_TRUE((*malformed)["id"].is_null());
    EXPECT_EQ(session.next_message(std::chrono::seconds(30)).value()["id"], 77);
    EXPECT_TRUE(session.next_message(std::chrono::seconds(30)).value().contains("err"));
    EXPECT_EQ(session.finish(), 0);
}

TEST(Headless, FrontendLogLinesLandInTodaysFileEscaped) {
    AppFolders folders;
    {
        HeadlessSession session(folders);
        EXPECT_TRUE(session.call("write_frontend_log", {{"level", "info"}, {"message", "page ready"}})["ok"]
                        .is_null());
        // Level names are matched in lower case here, so "WARN" is unknown: the line is still
        // logged, at warn, with a note in front. The line break in the message tries to start a
        // second record.
        session.call("write_frontend_log",
                     {{"level", "WARN"}, {"message", "forged\n2026-01-01T00:00:00Z ERROR x"}});
        session.call("write_frontend_log", {{"level", "trace"}, {"message", "too fine"}});
        EXPECT_EQ(session.finish(), 0);
    }
    std::string logs = read_logs(folders);
    EXPECT_NE(logs.find("  INFO frontend: "), std::string::npos) << logs;
    EXPECT_NE(logs.find(": page ready\n"), std::string::npos);
    EXPECT_NE(logs.find("  WARN frontend: "), std::string::npos);
    // The doubled backslash stands for a backslash and an n in the file, so the forged record
    // stays inside the first one.
    EXPECT_NE(logs.find("Unknown log level 'WARN': forged\\n2026-01-01T00:00:00Z ERROR x\n"),
              std::string::npos);
    EXPECT_EQ(logs.find("too fine"), std::string::npos);
    std::string first_line = logs.substr(0, logs.find('\n'));
    EXPECT_NE(first_line.find("  INFO app_lib: src/app/run.cpp:"), std::string::npos) << first_line;
    EXPECT_TRUE(first_line.ends_with(": Logging and Sentry initialized")) << first_line;
    // A missing first text gives npos, the largest value, and fails the comparison. A missing
    // "page ready" would pass it, but the search above has already ruled that out.
    EXPECT_TRUE(logs.find("Logging and Sentry initialized") < logs.find("page ready"));
}

TEST(Headless, LogDirectoryCommandNamesTheLogFolder) {
    AppFolders folders;
    HeadlessSession session(folders);
    EXPECT_EQ(session.call("get_log_directory")["ok"], folders.log_dir().string());
    EXPECT_EQ(session.finish(), 0);
}

// The argument makes the process take another role. It must end with 0 and leave no log folder, so
// this holds only while logging is not set up before the role is chosen.
TEST(Headless, CrashServerRoleOpensNothingAndWritesNoLog) {
    AppFolders folders;
    HeadlessSession session(folders, {},
                            {"--crash-reporter-server=" + (folders.root.path() / "sock").string()});
    EXPECT_EQ(session.finish(), 0);
    EXPECT_FALSE(std::filesystem::exists(folders.log_dir()));
}

}  // namespace
}  // namespace tavelo::testing
