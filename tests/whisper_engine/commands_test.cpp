/*
 * Walks the Whisper commands through a model's life: no engine, an engine with an empty folder, a
 * model found, loaded, used and deleted. Calls go through the harness, which returns the reply and
 * keeps the emitted events until take_events collects them. The stages build on each other, since
 * the engine, its catalogue and the temporary folder carry over from one to the next. At some
 * points the test changes the engine or the folder directly, to reach a state the commands alone
 * would not give.
 */
#include "core/app_handle.h"
#include "test_support.h"
#include "tests/support/command_harness.h"
#include "whisper_engine/engine_slot.h"
#include "whisper_engine/whisper_commands.h"
#include "whisper_engine/whisper_engine.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using tavelo::util::Json;

namespace tavelo {

using whisper_engine::ModelStatus;
using whisper_engine::register_whisper_engine_commands;

namespace {

using whisper_engine::testing::TempDir;

using Reply = testing::CommandReply;
using Event = testing::EmittedEvent;

class Harness : public testing::CommandHarness {
public:
    Harness() : CommandHarness(register_whisper_engine_commands) {}
};

// The engine slot is process-wide, so the commands are exercised in one sequence: empty slot first.
TEST(WhisperCommands, EmptySlotThenModelLifecycle) {
    Harness h;
    TempDir dir;

    for (const char* name :
         {"whisper_is_model_loaded", "whisper_get_current_model", "whisper_get_available_models",
          "whisper_validate_model_ready", "whisper_get_models_directory"}) {
        Reply r = h.call(name);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.value, "Whisper engine not initialized") << name;
    }
    EXPECT_EQ(h.call("whisper_load_model", {{"modelName", "tiny"}}).value, "Whisper engine not initialized");
    // The arguments here are well formed, so the refusal comes from the empty slot and not from
    // the argument check.
    EXPECT_EQ(h.call("whisper_transcribe_audio", {{"audioData", {0.0, 0.1}}}).value,
              "Whisper engine not initialized");
    // Unlike the commands above, this one treats a missing engine as "no models" and succeeds with
    // false.
    Reply has = h.call("whisper_has_available_models");
    EXPECT_TRUE(has.ok);
    EXPECT_EQ(has.value, false);
    EXPECT_TRUE(h.take_events().empty());  // a load on an empty slot emits nothing
    EXPECT_EQ(h.call("open_models_folder").value, "Models directory not initialized");

    whisper_engine::commands::set_models_directory(dir.path());
    whisper_engine::commands::set_models_directory("/elsewhere");  // set once: ignored
    EXPECT_TRUE(h.call("whisper_init").ok);
    auto engine = whisper_engine::commands::current_engine();
    ASSERT_TRUE(engine);
    EXPECT_TRUE(h.call("whisper_init").ok);
    EXPECT_EQ(whisper_engine::commands::current_engine(), engine);  // one engine
    // The first folder is still in use, so neither the second set_models_directory nor the second
    // whisper_init replaced it.
    EXPECT_EQ(h.call("whisper_get_models_directory").value, dir.path().string());

    EXPECT_EQ(h.call("whisper_validate_model_ready").value,
              "No Whisper models are available. Please download a model to enable transcription.");

    std::filesystem::create_symlink(TAVELO_TINY_SHAPE_MODEL, dir.path() / "ggml-tiny.bin");
    // The file was added after the engine was made, so listing must look at the folder again to
    // find it. All 12 catalogue entries are listed, though just one has a file.
    Reply models = h.call("whisper_get_available_models");
    ASSERT_TRUE(models.ok);
    ASSERT_EQ(models.value.size(), 12u);
    EXPECT_EQ(models.value[0]["status"], "Available");
    EXPECT_EQ(h.call("whisper_has_available_models").value, true);

    // A failed load: the event carries exactly the reply's text.
    Reply failed = h.call("whisper_load_model", {{"modelName", "base"}});
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "Failed to load model: Model base is not downloaded");
    auto events = h.take_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "model-loading-started");
    EXPECT_EQ(events[0].payload.dump(), R"({"modelName":"base"})");
    EXPECT_EQ(events[1].name, "model-loading-failed");
    EXPECT_EQ(events[1].payload.dump(),
              R"({"error":"Failed to load model: Model base is not downloaded","modelName":"base"})");

    // A page's huge name is echoed cut, in the reply and in both events.
    const std::string cut = std::string(300, 'm') + "\u2026";
    // 10 << 20 is 10,485,760 characters, of which 300 and an ellipsis come back. Without the cut,
    // the reply and the two events would each carry the whole name.
    Reply unknown = h.call("whisper_load_model", {{"modelName", std::string(10 << 20, 'm')}});
    EXPECT_EQ(unknown.value, "Failed to load model: Model " + cut + " not found");
    events = h.take_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload, Json({{"modelName", cut}}));
    EXPECT_EQ(events[1].payload["modelName"], cut);

    Reply loaded = h.call("whisper_load_model", {{"modelName", "tiny"}});
    EXPECT_TRUE(loaded.ok) << loaded.value;
    events = h.take_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].name, "model-loading-completed");
    EXPECT_EQ(h.call("whisper_is_model_loaded").value, true);
    EXPECT_EQ(h.call("whisper_get_current_model").value, "tiny");
    EXPECT_EQ(h.call("whisper_validate_model_ready").value, "tiny");

    Json audio = Json::array();
    // A square wave of 20 samples up and 20 down; at Whisper's 16 kHz the 16000 samples are one
    // second of a 400 Hz tone. What text comes out is not checked, just that it is a string.
    for (int i = 0; i < 16000; ++i) audio.push_back(0.1 * ((i % 40) < 20 ? 1 : -1));
    Reply text = h.call("whisper_transcribe_audio", {{"audioData", audio}});
    EXPECT_TRUE(text.ok) << text.value;
    EXPECT_TRUE(text.value.is_string());
    // An empty array passes the argument check, so it is the transcription itself that refuses it.
    EXPECT_EQ(h.call("whisper_transcribe_audio", {{"audioData", Json::array()}}).value,
              "Transcription failed: Input sample buffer was empty.");

    // Deleting: refused for a missing model, allowed for an available one even when its file is gone.
    EXPECT_EQ(
        h.call("whisper_delete_corrupted_model", {{"modelName", "base"}}).value,
        "Failed to delete model: Can only delete corrupted or available models. Model 'base' has status: "
        "Missing");
    EXPECT_EQ(h.call("whisper_delete_corrupted_model", {{"modelName", "nope"}}).value,
              "Failed to delete model: Model 'nope' not found");
    // The status is set by hand, with no file behind it, so the delete has nothing to remove and
    // must still succeed and turn the entry to Missing.
    engine->set_status("small", ModelStatus::available());
    EXPECT_EQ(h.call("whisper_delete_corrupted_model", {{"modelName", "small"}}).value,
              "Successfully deleted model 'small'");
    EXPECT_TRUE(engine->catalogue_entry("small")->status.is<ModelStatus::Missing>());
    // The four zero bytes stand where a model's magic number belongs. The length 4 has to be
    // given, because a string built from the bare literal would end at the first zero and be
    // empty.
    whisper_engine::testing::write_sized_file(dir.path() / "ggml-base.bin", std::string("\0\0\0\0", 4),
                                              3 << 20);
    // The file was written behind the engine's back, so a new scan is needed before the catalogue
    // sees base as corrupted; until then the delete would be refused as Missing.
    engine->discover_models();
    EXPECT_EQ(h.call("whisper_delete_corrupted_model", {{"modelName", "base"}}).value,
              "Successfully deleted corrupted model 'base'");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "ggml-base.bin"));

    // Cancelling with no download running deletes nothing, not even an installed model's file.
    Reply cancelled = h.call("whisper_cancel_download", {{"modelName", "tiny"}});
    EXPECT_TRUE(cancelled.ok);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "ggml-tiny.bin"));
    EXPECT_TRUE(engine->catalogue_entry("tiny")->status.is<ModelStatus::Available>());
    // A name that belongs to no catalogue entry is answered in the same way, since there is no
    // download to cancel.
    EXPECT_TRUE(h.call("whisper_cancel_download", {{"modelName", "../../etc/passwd"}}).ok);

    // Ill-typed arguments are refused before the body runs.
    EXPECT_FALSE(h.call("whisper_load_model", {{"modelName", 5}}).ok);
    EXPECT_FALSE(h.call("whisper_transcribe_audio", {{"audioData", "x"}}).ok);
}

}  // namespace
}  // namespace tavelo
