// An interview takes one recording: through `tavelo --headless` on the test peers' PulseAudio with the
// generated Whisper model, a recording stopped and then killed is imported into its interview at the next
// launch; a start naming that interview is refused there, before the import and after it, and changes
// nothing, as is one naming an interview whose stopped take no page has saved yet; a start without an
// interview still records.

#include "audio_test_support.h"
#include "tests/support/headless_session.h"
#include "tests/support/needed_programs.h"

#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

using tavelo::util::Json;

namespace tavelo::recording {
namespace {
namespace fs = std::filesystem;
namespace testing = audio::testing;
using namespace std::chrono_literals;
using tavelo::testing::AppFolders;
using tavelo::testing::HeadlessSession;
using testing::run_command;

// A guard, not a speed check: the model takes as long as this machine needs for a segment.
constexpr std::chrono::milliseconds kTranscriptionGuard = 120s;

std::set<fs::path> meeting_folders(const AppFolders& folders) {
    std::set<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folders.videos() / "Tavelo", ec))
        if (entry.is_directory()) found.insert(entry.path());
    return found;
}

// What the database holds of the interview: its folder and its segments' texts and places.
Json stored_recording(HeadlessSession& session, const std::string& id) {
    Json folder;
    const Json meetings = session.call("api_get_meetings");
    for (const auto& m : meetings["ok"])
        if (m["id"] == id) folder = m.value("folder_path", Json());
    std::vector<std::pair<double, std::string>> rows;
    const Json meeting = session.call("api_get_meeting", {{"meetingId", id}});
    for (const auto& t : meeting["ok"]["transcripts"])
        rows.emplace_back(t["audio_start_time"].get<double>(), t["text"].get<std::string>());
    std::sort(rows.begin(), rows.end());
    return {{"folder_path", folder}, {"rows", rows}};
}

TEST(RecordedInterview, RefusesASecondTakeAfterTheLaunchImport) {
    if (!testing::load_peers_env()) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
    TAVELO_NEED_PROGRAMS("espeak-ng", "paplay");
    AppFolders folders;
    fs::create_directories(folders.app_data() / "models");
    fs::copy_file(TAVELO_SPEAKING_MODEL, folders.app_data() / "models" / "ggml-tiny.bin");
    const fs::path speech = folders.root.path() / "speech.wav";
    ASSERT_EQ(run_command("espeak-ng -s 150 -w '" + speech.string() + "' 'Tell me about your last project.'"),
              0);
    const Json devices = {{"micDeviceName", "VirtualMic (input)"}, {"systemDeviceName", "Speakers (output)"}};

    std::string id;
    {
        HeadlessSession session(folders);
        id = session.call("api_create_interview", {{"title", "Anna, backend"}})["ok"].get<std::string>();
        Json args = devices;
        args["meetingName"] = "First take";
        args["meetingId"] = id;
        auto started = session.call("start_recording_with_devices_and_meeting", args);
        ASSERT_EQ(started["ok"], nullptr) << started.dump();
        ASSERT_EQ(run_command("paplay --device=micsink '" + speech.string() + "'"), 0);
        ASSERT_TRUE(session.wait_event("transcript-update", kTranscriptionGuard));
        auto stopped = session.call("stop_recording", {{"args", {{"save_path", ""}}}}, 120s);
        ASSERT_EQ(stopped["ok"], nullptr) << stopped.dump();
        // Killed before any page saved it: only the next launch stores it.
        ASSERT_EQ(::kill(session.pid(), SIGKILL), 0);
        EXPECT_EQ(session.finish(), -SIGKILL);
    }

    // The launch imports the take a few seconds in, here only once released; a page opened before that still
    // shows no recording, and the folder on disk refuses its start.
    HeadlessSession next(folders, {{"TAVELO_TEST_HOOKS", "1"}, {"TAVELO_TEST_HOLD_RECOVERY", "1"}});
    const auto folders_at_launch = meeting_folders(folders);
    ASSERT_TRUE(stored_recording(next, id)["folder_path"].is_null()) << "the import has not run yet";
    Json early = devices;
    early["meetingName"] = "Second take";
    early["meetingId"] = id;
    auto refused_early = next.call("start_recording_with_devices_and_meeting", early);
    EXPECT_EQ(refused_early["err"], "This interview already has a recording") << refused_early.dump();
    EXPECT_EQ(meeting_folders(folders), folders_at_launch);

    ASSERT_EQ(next.call("__test_release_recovery")["ok"], nullptr);
    auto imported = next.wait_event("recording-imported", 60000ms);
    ASSERT_TRUE(imported);
    ASSERT_EQ((*imported)["payload"]["meeting_id"], id);
    const Json stored = stored_recording(next, id);
    ASSERT_TRUE(stored["folder_path"].is_string()) << stored.dump();
    ASSERT_FALSE(stored["rows"].empty());
    const auto folders_before = meeting_folders(folders);

    // Both start commands that take an interview, with and without device names.
    const std::vector<std::pair<const char*, Json>> starts = {
        {"start_recording_with_devices_and_meeting", devices},
        {"start_recording_with_devices_and_meeting", Json::object()},
        {"start_recording", devices},
    };
    for (const auto& [command, given] : starts) {
        SCOPED_TRACE(std::string(command) + " " + given.dump());
        Json args = given;
        args["meetingName"] = "Second take";
        args["meetingId"] = id;
        auto refused = next.call(command, args);
        EXPECT_EQ(refused["err"], "This interview already has a recording") << refused.dump();
        EXPECT_EQ(refused.value("kind", ""), "already_exists") << refused.dump();
        EXPECT_EQ(next.call("get_recording_state")["ok"]["is_recording"], false);
        EXPECT_EQ(stored_recording(next, id), stored);
        EXPECT_EQ(meeting_folders(folders), folders_before) << "no folder for a second take";
    }
    for (const auto& event : next.events()) EXPECT_NE(event["event"], "recording-started");

    // Another prepared interview records; once stopped, its take is held for the pages' save and a second
    // start into it is refused as well. A start without an interview is another recording, as before.
    const std::string other =
        next.call("api_create_interview", {{"title", "Boris, frontend"}})["ok"].get<std::string>();
    const std::vector<std::pair<Json, bool>> takes = {{other, true}, {other, false}, {nullptr, true}};
    std::size_t recorded = folders_before.size();
    for (const auto& [meeting_id, accepted] : takes) {
        SCOPED_TRACE(meeting_id.dump());
        Json args = devices;
        args["meetingName"] = "Another take";
        args["meetingId"] = meeting_id;
        auto started = next.call("start_recording_with_devices_and_meeting", args);
        if (!accepted) {
            EXPECT_EQ(started["err"], "This interview already has a recording") << started.dump();
            continue;
        }
        ASSERT_EQ(started["ok"], nullptr) << started.dump();
        auto stopped = next.call("stop_recording", {{"args", {{"save_path", ""}}}}, 120s);
        ASSERT_EQ(stopped["ok"], nullptr) << stopped.dump();
        EXPECT_EQ(meeting_folders(folders).size(), ++recorded);
    }
    EXPECT_EQ(stored_recording(next, id), stored);
    EXPECT_EQ(next.finish(), 0);
}

}  // namespace
}  // namespace tavelo::recording
