// `tavelo --headless` refusing a start for each cause it has: the reply carries the cause's kind beside the
// text, so the pages can say why and what to do without reading the text.

#include "audio_test_support.h"
#include "tests/recording/recording_rounds.h"
#include "tests/support/headless_session.h"
#include "tests/support/needed_programs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

using tavelo::util::Json;

namespace tavelo::recording {
namespace {
namespace fs = std::filesystem;
using tavelo::recording::testing::install_model;
using tavelo::recording::testing::RoundEngine;
using tavelo::testing::AppFolders;
using tavelo::testing::HeadlessSession;

// Drives one table of broken setups through real headless sessions. Each row prepares fresh
// folders and an environment, selects the same provider and model in the settings, then asks for a
// recording and compares the error's kind. This constant feeds both the model install and the
// settings call, so the two cannot drift apart.
const RoundEngine kWhisper{"localWhisper", "tiny", TAVELO_SPEAKING_MODEL};

TEST(StartRefusal, EachCauseCarriesItsKind) {
    if (!audio::testing::load_peers_env()) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
    struct Case {
        const char* what;
        // Runs before the session is launched, so the program starts with the row's files already
        // in place.
        std::function<void(const AppFolders&)> arrange;
        std::function<std::map<std::string, std::string>(const AppFolders&)> env;
        // Null leaves micDeviceName out of the request altogether.
        const char* microphone;
        const char* kind;
    };
    const auto model = [](const AppFolders& folders) { install_model(folders, kWhisper); };
    const auto no_env = [](const AppFolders&) { return std::map<std::string, std::string>{}; };
    const Case cases[] = {
        {"speech runtime missing", model,
         [](const AppFolders& folders) {
             return std::map<std::string, std::string>{
                 {"TAVELO_ONNXRUNTIME_LIBRARY",
                  (folders.root.path() / "absent" / "libonnxruntime.so.1").string()}};
         },
         nullptr, "runtime_unavailable"},
        {"no model", [](const AppFolders&) {}, no_env, nullptr, "not_ready"},
        {"damaged model",
         [&](const AppFolders& folders) {
             model(folders);
             // Cuts the installed model to 1000 bytes: the file still exists, so this row differs
             // from "no model" yet expects the same kind.
             fs::resize_file(folders.app_data() / "models" / "ggml-tiny.bin", 1000);
         },
         no_env, nullptr, "not_ready"},
        {"no sound server", model,
         [](const AppFolders& folders) {
             // Points at a socket path inside this row's own new folders, overriding the sound
             // server for this session only.
             return std::map<std::string, std::string>{
                 {"PULSE_SERVER", "unix:" + (folders.root.path() / "nothing").string()}};
         },
         nullptr, "no_sound_server"},
        {"no such microphone", model, no_env, "Nowhere Mic (input)", "no_device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppFolders folders;
        c.arrange(folders);
        HeadlessSession session(folders, c.env(folders));
        // Saving the choice must succeed even in rows with no usable model or runtime, so that the
        // refusal comes from the start. A failed ASSERT ends the whole test, skipping later rows.
        ASSERT_TRUE(session
                        .call("api_save_transcript_config",
                              {{"provider", kWhisper.provider}, {"model", kWhisper.model}})
                        .contains("ok"));
        Json args = {{"meetingName", "Refused"}};
        if (c.microphone) args["micDeviceName"] = c.microphone;
        const Json refused = session.call("start_recording_with_devices_and_meeting", args);
        ASSERT_TRUE(refused.contains("err")) << refused.dump();
        // A reply without a kind reads as "" and fails the comparison instead of throwing.
        EXPECT_EQ(refused.value("kind", ""), c.kind) << refused.dump();
        // The refusal must leave the program able to exit normally, with status 0.
        EXPECT_EQ(session.finish(), 0);
    }
}

}  // namespace
}  // namespace tavelo::recording
