// `tavelo --headless` with an inference runtime library that is missing, cut in half, without its entry
// point or of another release, and good Whisper and Parakeet models: a Parakeet load names the runtime and
// leaves the model available (its files are not at fault), and a start with either engine is refused with
// the runtime's words, in the page's own text, before any meeting folder is made.

#include "audio_test_support.h"
#include "tests/recording/recording_rounds.h"
#include "tests/support/headless_session.h"
#include "tests/support/needed_programs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

using tavelo::util::Json;

namespace tavelo::recording {
namespace {
namespace fs = std::filesystem;
using tavelo::recording::testing::install_model;
using tavelo::recording::testing::RoundEngine;
using tavelo::testing::AppFolders;
using tavelo::testing::HeadlessSession;
using tavelo::testing::TempDir;

const RoundEngine kWhisper{"localWhisper", "tiny", TAVELO_SPEAKING_MODEL};
const RoundEngine kParakeet{"parakeet", "parakeet-tdt-0.6b-v3-int8", TAVELO_TINY_PARAKEET};
constexpr const char* kRuntimeText = "Cannot load ONNX Runtime: ";

// The first half of the real library.
fs::path truncated_runtime(const fs::path& folder) {
    std::ifstream in(TAVELO_REAL_ORT, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const fs::path cut = folder / "libonnxruntime.so.1";
    std::ofstream(cut, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() / 2));
    return cut;
}

std::size_t meeting_folders(const AppFolders& folders) {
    std::error_code ec;
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folders.videos() / "Tavelo", ec))
        count += entry.is_directory() ? 1 : 0;
    return count;
}

std::string error_of(const Json& reply) { return reply.contains("err") ? reply["err"].dump() : ""; }

TEST(BrokenRuntime, IsNamedAndRefusesAStartBeforeAnyFolder) {
    if (!audio::testing::load_peers_env()) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
    TempDir work("tavelo-runtime-");
    const struct {
        const char* what;
        fs::path library;
    } cases[] = {
        {"missing", work.path() / "absent" / "libonnxruntime.so.1"},
        {"cut in half", truncated_runtime(work.path())},
        {"without its entry point", TAVELO_FAKE_ORT_NO_ENTRY},
        {"of another release", TAVELO_FAKE_ORT_OTHER_RELEASE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppFolders folders;
        install_model(folders, kWhisper);
        install_model(folders, kParakeet);
        HeadlessSession session(folders, {{"TAVELO_ONNXRUNTIME_LIBRARY", c.library.string()}});

        ASSERT_TRUE(session.call("parakeet_init").contains("ok"));
        ASSERT_TRUE(session.call("parakeet_get_available_models").contains("ok"));
        const Json loaded = session.call("parakeet_load_model", {{"modelName", kParakeet.model}});
        EXPECT_TRUE(loaded.value("err", "").starts_with("Failed to load Parakeet model " + kParakeet.model +
                                                        ": " + kRuntimeText))
            << loaded.dump();
        const Json models = session.call("parakeet_get_available_models");
        ASSERT_TRUE(models.contains("ok")) << models.dump();
        for (const auto& model : models["ok"]) {
            if (model["name"] == kParakeet.model) {
                EXPECT_EQ(model["status"], "Available") << model.dump();
            }
        }

        for (const auto& engine : {kWhisper, kParakeet}) {
            SCOPED_TRACE(engine.provider);
            const Json saved = session.call("api_save_transcript_config",
                                            {{"provider", engine.provider}, {"model", engine.model}});
            ASSERT_TRUE(saved.contains("ok")) << saved.dump();
            const Json started = session.call("start_recording", {{"meetingName", "Runtime"}});
            EXPECT_NE(error_of(started).find(kRuntimeText), std::string::npos) << started.dump();
            // Sent before the reply.
            std::optional<Json> refused;
            for (const auto& event : session.events())
                if (event["event"] == "transcription-error") refused = event["payload"];
            ASSERT_TRUE(refused);
            EXPECT_EQ((*refused)["i18nKey"], "errors.speechRuntimeUnavailable") << refused->dump();
            EXPECT_EQ((*refused)["actionable"], false) << refused->dump();
            EXPECT_EQ(meeting_folders(folders), 0u) << "a refused start made a folder";
        }
        for (const auto& event : session.events()) {
            if (event["event"] == "parakeet-model-status-changed") {
                EXPECT_NE(event["payload"]["status"], "Corrupted") << event.dump();
            }
        }
        EXPECT_EQ(session.finish(), 0);
    }
}

}  // namespace
}  // namespace tavelo::recording
