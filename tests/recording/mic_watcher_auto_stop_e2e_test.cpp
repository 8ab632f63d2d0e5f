// The microphone watcher inside `tavelo --headless` on the test peers' PulseAudio: a call in another
// program (parec) ends during our recording, and the recording stops by itself, once.

#include "audio_test_support.h"
#include "pipeline_test_support.h"
#include "tests/support/headless_session.h"
#include "tests/support/needed_programs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using tavelo::util::Json;

namespace tavelo::recording {
namespace {
using pipeline_test::read_json;
namespace fs = std::filesystem;
namespace testing = audio::testing;
using namespace std::chrono_literals;
using tavelo::testing::AppFolders;
using tavelo::testing::HeadlessSession;
using testing::run_command;

// Another program recording from the default source; its pid.
int start_recorder(const std::string& name) {
    std::string out;
    // The shell puts parec in the background and echoes its pid. Both of parec's output streams go
    // to /dev/null, so the pid is the only text left for `out`. The name goes into the command
    // unquoted, so it has to be a single plain shell word, as "Probe" is.
    if (run_command("parec --property=application.name=" + name + " /dev/null >/dev/null 2>&1 & echo $!",
                    &out) != 0)
        return -1;
    // Text that is no number gives 0. Both callers assert a pid above 0 before they use it,
    // because kill() with 0 or -1 would signal a whole group of processes, the test's own among
    // them.
    return std::atoi(out.c_str());
}

// Asks for the status afresh up to 100 times with 200 ms between, so it gives up after about 20 s
// plus the time of the calls. A reply without the key compares unequal to either bool and counts
// as not yet.
bool poll_status(HeadlessSession& session, const char* key, bool want) {
    for (int i = 0; i < 100; ++i) {
        if (session.call("get_mic_watcher_status")["ok"][key] == want) return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

TEST(MicWatcherAutoStop, AnotherProgramEndingItsCallStopsOurRecordingOnce) {
    if (!testing::load_peers_env()) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
    AppFolders folders;
    // The model is put in place before the session starts, so the program finds it from its launch
    // on.
    fs::create_directories(folders.app_data() / "models");
    fs::copy_file(TAVELO_SPEAKING_MODEL, folders.app_data() / "models" / "ggml-tiny.bin");
    HeadlessSession session(folders);
    // The watcher starts on its own shortly after launch, with the stored (default) settings.
    ASSERT_TRUE(poll_status(session, "is_running", true));

    auto started =
        session.call("start_recording_with_devices_and_meeting", {{"micDeviceName", "VirtualMic (input)"},
                                                                  {"systemDeviceName", "Speakers (output)"},
                                                                  {"meetingName", "Watched call"}});
    ASSERT_EQ(started["ok"], nullptr) << started.dump();
    ASSERT_TRUE(session.wait_event("recording-started", 5000ms));

    // Past the 2 s activation interval; our own capture alone is no activation.
    std::this_thread::sleep_for(2500ms);
    // Taken before the probe starts, this false is the baseline that lets the later true be put
    // down to the probe.
    EXPECT_EQ(session.call("get_mic_watcher_status")["ok"]["is_mic_active"], false);
    const int probe = start_recorder("Probe");
    ASSERT_GT(probe, 0);
    // While we record, an activation only updates the status.
    ASSERT_TRUE(poll_status(session, "is_mic_active", true));
    // The whole list is compared, so our own program's capture showing up beside the probe would
    // fail here too.
    EXPECT_EQ(session.call("get_mic_watcher_status")["ok"]["active_apps"], Json({"Probe"}));

    std::this_thread::sleep_for(5500ms);  // past the 5 s deactivation interval
    ::kill(probe, SIGTERM);
    // The wait is long because this event comes last, after the whole shutdown whose stages are
    // checked below, transcription included.
    auto auto_stopped = session.wait_event("auto-recording-stopped", 120000ms);
    ASSERT_TRUE(auto_stopped);
    // The list of apps is empty because the probe, the only other program recording, has gone by
    // then.
    EXPECT_EQ(
        (*auto_stopped)["payload"],
        (Json{{"meeting_name", "Watched call"}, {"trigger", "mic_deactivation"}, {"apps", Json::array()}}));

    // Shutdown stages and the closing events go into one list in order of arrival, which checks
    // their order across the different event names. Progress events with a "detailed" field are
    // left out, so they can't disturb the sequence.
    std::vector<std::string> order;
    int activations = 0;
    for (const auto& event : session.events()) {
        const std::string name = event["event"];
        if (name == "mic-activated" || name == "mic-activation-prompt") ++activations;
        if (name == "recording-shutdown-progress" && !event["payload"].contains("detailed"))
            order.push_back(event["payload"]["stage"]);
        if (name == "recording-stopped" || name == "auto-recording-stopped" || name == "mic-deactivated")
            order.push_back(name);
    }
    EXPECT_EQ(activations, 0);
    // The lists must match in full, so a stage or a stop event that came twice by now fails as
    // surely as a missing one.
    EXPECT_EQ(order, (std::vector<std::string>{"mic-deactivated", "stopping_audio", "processing_transcripts",
                                               "unloading_model", "finalizing", "complete",
                                               "recording-stopped", "auto-recording-stopped"}));
    EXPECT_EQ(session.call("is_recording")["ok"], false);

    // The app folders are this test's own and it makes one recording, so the one directory found
    // is that recording's.
    std::optional<fs::path> folder;
    for (const auto& entry : fs::directory_iterator(folders.videos() / "Tavelo"))
        if (entry.is_directory()) folder = entry.path();
    ASSERT_TRUE(folder);
    EXPECT_EQ(read_json(*folder / "metadata.json")["status"], "completed");
    EXPECT_TRUE(fs::exists(*folder / "audio.mp4"));
    EXPECT_TRUE(fs::exists(*folder / "transcripts.json"));
    EXPECT_EQ(session.finish(), 0);
}

TEST(MicWatcherAutoStop, ACallInAnotherProgramIsPromptedAndItsSettingsAreStored) {
    if (!testing::load_peers_env()) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
    AppFolders folders;
    // A settings file the reminders wrote: its other keys must survive the watcher's save.
    const fs::path file = folders.config() / "tavelo" / "notifications.json";
    fs::create_directories(file.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
    // before the session starts and reads it.
    std::ofstream(file)
        << R"({"meeting_reminders": false, "respect_do_not_disturb": true, "notification_sound": true,
        "system_permission_granted": false, "consent_given": true, "manual_dnd_mode": false,
        "notification_preferences": {"show_meeting_reminders": true, "show_system_errors": true,
                                     "meeting_reminder_minutes": [1]},
        "mic_watcher_preferences": {"enabled": true, "debounce_activate_ms": 2000, "debounce_deactivate_ms": 5000,
                                    "ignored_apps": ["Tavelo"]}})";
    HeadlessSession session(folders);
    ASSERT_TRUE(poll_status(session, "is_running", true));
    std::this_thread::sleep_for(2500ms);  // past the activation interval from the watcher's start

    const int probe = start_recorder("Probe");
    ASSERT_GT(probe, 0);
    auto activated = session.wait_event("mic-activated", 15000ms);
    ASSERT_TRUE(activated);
    EXPECT_EQ((*activated)["payload"]["apps"], Json({"Probe"}));
    // No recording is running in this test, so the activation brings a prompt as well; the test
    // above counts none of either event while it records.
    auto prompt = session.wait_event("mic-activation-prompt", 5000ms);
    ASSERT_TRUE(prompt);
    EXPECT_EQ((*prompt)["payload"]["apps"], Json({"Probe"}));
    // Longer than the 5000 ms of debounce_deactivate_ms in the file above, so the probe's call has
    // lasted past that interval when it ends.
    std::this_thread::sleep_for(5500ms);
    ::kill(probe, SIGTERM);
    ASSERT_TRUE(session.wait_event("mic-deactivated", 15000ms));

    // Each value differs from the one in the file written above (2000 becomes 1000, 5000 becomes
    // 4000, "Tavelo" becomes "Zoom"), so a setting that was not taken over shows in the
    // comparisons below.
    Json off = {{"enabled", false},
                {"debounce_activate_ms", 1000},
                {"debounce_deactivate_ms", 4000},
                {"ignored_apps", {"Zoom"}}};
    EXPECT_EQ(session.call("set_mic_watcher_settings", {{"settings", off}})["ok"], nullptr);
    // Asked once, without polling: the watcher has to be stopped by the time the call that turned
    // it off has replied.
    EXPECT_EQ(session.call("get_mic_watcher_status")["ok"]["is_running"], false);
    EXPECT_EQ(session.call("get_mic_watcher_settings")["ok"], off);
    // Read from disk while the session still runs, so the save can't be one that happens only at
    // exit.
    auto stored = read_json(file);
    EXPECT_EQ(stored["mic_watcher_preferences"], off);
    EXPECT_EQ(stored["meeting_reminders"], false);
    EXPECT_EQ(stored["consent_given"], true);
    // Three of the four settings are missing, and such a set must be refused. The check is for the
    // presence of "ok", because an accepted call carries it with a null value.
    auto bad = session.call("set_mic_watcher_settings", {{"settings", {{"enabled", true}}}});
    EXPECT_FALSE(bad.contains("ok")) << bad.dump();
    EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace tavelo::recording
