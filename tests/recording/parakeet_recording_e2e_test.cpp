// A recording with the transcript provider "parakeet" through `tavelo --headless` on the test peers'
// PulseAudio, transcribed by the generated Parakeet model set (which turns any speech into some tokens).

#include "audio_test_support.h"
#include "tests/support/headless_session.h"
#include "tests/support/needed_programs.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tavelo::recording {
namespace {
namespace fs = std::filesystem;
namespace testing = audio::testing;
using namespace std::chrono_literals;
using tavelo::testing::AppFolders;
using tavelo::testing::HeadlessSession;
using testing::run_command;

// Prepares the model folder and a synthesised sentence, then takes one session through choosing
// the provider, starting, playing the sentence into the virtual microphone and stopping. The order
// carries the test: the model files are in place before the session is launched, and the provider
// is saved before the start that relies on it. Events show what happens during the recording,
// while direct calls before and after it show which model is held.
TEST(ParakeetRecordingEndToEnd, SpeechBecomesTranscriptUpdates) {
    if (!testing::load_peers_env()) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
    TAVELO_NEED_PROGRAMS("espeak-ng", "paplay");
    AppFolders folders;
    const fs::path model = folders.app_data() / "models" / "parakeet" / "parakeet-tdt-0.6b-v3-int8";
    fs::create_directories(model);
    // The entries are copied one by one under their own names, and copy_file throws on a
    // subdirectory, so the generated set has to be flat.
    for (const auto& entry : fs::directory_iterator(TAVELO_TINY_PARAKEET))
        fs::copy_file(entry.path(), model / entry.path().filename());
    const fs::path speech = folders.root.path() / "speech.wav";
    ASSERT_EQ(run_command("espeak-ng -s 150 -w '" + speech.string() + "' 'Please send the report tomorrow.'"),
              0);

    HeadlessSession session(folders);
    auto saved = session.call("api_save_transcript_config",
                              {{"provider", "parakeet"}, {"model", "parakeet-tdt-0.6b-v3-int8"}});
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    auto started = session.call("start_recording_with_devices_and_meeting",
                                {{"micDeviceName", "VirtualMic (input)"}, {"meetingName", "Parakeet check"}});
    ASSERT_EQ(started["ok"], nullptr) << started.dump();
    ASSERT_TRUE(session.wait_event("recording-started", 1000ms));
    // The start names no model, so this shows that it picked up the configuration saved above.
    EXPECT_EQ(session.call("parakeet_get_current_model")["ok"], "parakeet-tdt-0.6b-v3-int8");

    // The command returns only when playback has ended, so the wait below begins after the whole
    // sentence has been played.
    ASSERT_EQ(run_command("paplay --device=micsink '" + speech.string() + "'"), 0);
    auto update = session.wait_event("transcript-update", 120000ms);  // a guard, not a speed check
    ASSERT_TRUE(update) << "no transcript-update while recording";
    // Any text will do: the generated model's tokens need not match the sentence spoken.
    EXPECT_FALSE((*update)["payload"]["text"].get<std::string>().empty()) << update->dump();
    EXPECT_EQ((*update)["payload"]["confidence"], 0.85) << update->dump();  // Parakeet gives none

    auto stopped = session.call("stop_recording", {{"args", {{"save_path", ""}}}}, std::chrono::seconds(120));
    ASSERT_EQ(stopped["ok"], nullptr) << stopped.dump();
    EXPECT_EQ(session.call("parakeet_is_model_loaded")["ok"], false);  // the stop unloads it
}

}  // namespace
}  // namespace tavelo::recording
