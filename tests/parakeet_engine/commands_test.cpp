// The commands through the real dispatcher, on the process-wide engine.
#include "core/app_handle.h"
#include "parakeet_engine/engine_slot.h"
#include "parakeet_engine/parakeet_commands.h"
#include "parakeet_engine/parakeet_engine.h"
#include "test_support.h"
#include "tests/support/command_harness.h"

#include <gtest/gtest.h>

#include <filesystem>

using tavelo::util::Json;

namespace tavelo::parakeet_engine {
namespace {

using namespace testing;
using Reply = tavelo::testing::CommandReply;
namespace fs = std::filesystem;

// Hands the command registration to the base class, so h.call looks up handlers by command name
// and takes their arguments as a JSON object, the way the tests below use it.
class Harness : public tavelo::testing::CommandHarness {
public:
    Harness() : CommandHarness(register_parakeet_engine_commands) {}
};

// Starts from Json::array() rather than a default value, so an empty vector still becomes a list.
Json samples_json(const std::vector<float>& samples) {
    Json list = Json::array();
    for (float s : samples) list.push_back(s);
    return list;
}

// Drops the payloads and keeps the order, so a whole sequence of events can be compared with one
// vector.
std::vector<std::string> names_of(const std::vector<tavelo::testing::EmittedEvent>& events) {
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.name);
    return names;
}

// The engine slot is process-wide, so the commands run in one sequence: empty slot first.
TEST(ParakeetCommands, EmptySlotThenModelLifecycle) {
    Harness h;
    TempDir base;

    // These run before parakeet_init, while the slot holds no engine: each must fail with the same
    // text.
    for (const char* name :
         {"parakeet_is_model_loaded", "parakeet_get_current_model", "parakeet_get_available_models",
          "parakeet_validate_model_ready", "parakeet_get_models_directory"}) {
        Reply r = h.call(name);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.value, "Parakeet engine not initialized") << name;
    }
    // "x" is no real model, yet the reply speaks of the engine, so a missing engine is reported
    // ahead of a bad name.
    for (const char* name : {"parakeet_load_model", "parakeet_download_model", "parakeet_cancel_download",
                             "parakeet_delete_corrupted_model"})
        EXPECT_EQ(h.call(name, {{"modelName", "x"}}).value, "Parakeet engine not initialized") << name;
    EXPECT_EQ(h.call("parakeet_transcribe_audio", {{"audioData", {0.0, 0.1}}}).value,
              "Parakeet engine not initialized");
    // The exception among the queries: without an engine it succeeds and answers false.
    Reply has = h.call("parakeet_has_available_models");
    EXPECT_TRUE(has.ok);
    EXPECT_EQ(has.value, false);
    // The load refused above emitted no started event, unlike the failed load further down, where
    // an engine exists.
    EXPECT_TRUE(h.take_events().empty());
    // The models directory is separate state from the engine, with its own error text.
    EXPECT_EQ(h.call("open_parakeet_models_folder").value, "Parakeet models directory not initialized");

    // Set before parakeet_init: the engine then works in the "parakeet" subfolder of this path, as
    // the folder check below shows.
    commands::set_models_directory(base.path());
    EXPECT_TRUE(h.call("parakeet_init").ok);
    auto engine = commands::current_engine();
    ASSERT_TRUE(engine);
    // A repeated init succeeds and keeps the engine already in the slot.
    EXPECT_TRUE(h.call("parakeet_init").ok);
    EXPECT_EQ(commands::current_engine(), engine);  // one engine
    const auto folder = base.path() / "parakeet";
    EXPECT_EQ(h.call("parakeet_get_models_directory").value, folder.string());

    EXPECT_EQ(h.call("parakeet_validate_model_ready").value,
              "No Parakeet models are available. Please download a model to enable fast transcription.");
    EXPECT_EQ(h.call("parakeet_has_available_models").value, false);
    // Nothing is on disk yet, so the status is Missing, and only corrupted or available models may
    // be deleted.
    EXPECT_EQ(
        h.call("parakeet_delete_corrupted_model", {{"modelName", "parakeet-tdt-0.6b-v2-int8"}}).value,
        "Failed to delete Parakeet model: Can only delete corrupted or available Parakeet models. Model "
        "'parakeet-tdt-0.6b-v2-int8' has status: Missing");

    // A failed load: started, then failed with the reply's text.
    Reply failed = h.call("parakeet_load_model", {{"modelName", "parakeet-tdt-0.6b-v3-int8"}});
    EXPECT_EQ(failed.value,
              "Failed to load Parakeet model: Parakeet model parakeet-tdt-0.6b-v3-int8 is not downloaded");
    auto events = h.take_events();
    // An ASSERT, because events[1] is read next.
    ASSERT_EQ(names_of(events),
              (std::vector<std::string>{"parakeet-model-loading-started", "parakeet-model-loading-failed"}));
    // Comparing the dumped text fixes the key order as well as the values.
    EXPECT_EQ(
        events[1].payload.dump(),
        R"({"error":"Failed to load Parakeet model: Parakeet model parakeet-tdt-0.6b-v3-int8 is not downloaded","modelName":"parakeet-tdt-0.6b-v3-int8"})");

    // Both models present: validation takes the first Int8 one, emitting nothing.
    install_model(folder / "parakeet-tdt-0.6b-v3-int8");
    install_model(folder / "parakeet-tdt-0.6b-v2-int8");
    // No rescan is asked for after the installs, so the command has to pick up the new folders
    // itself.
    EXPECT_EQ(h.call("parakeet_has_available_models").value, true);
    EXPECT_EQ(h.call("parakeet_validate_model_ready").value, "parakeet-tdt-0.6b-v3-int8");
    EXPECT_TRUE(h.take_events().empty());
    // No load command has succeeded so far: validation itself loaded the model it named.
    EXPECT_EQ(h.call("parakeet_is_model_loaded").value, true);

    Reply text = h.call("parakeet_transcribe_audio",
                        {{"audioData", samples_json(audio_of({{{1, 2.0f}}, {{2, 2.0f}}}))}});
    ASSERT_TRUE(text.ok) << text.value;
    EXPECT_EQ(text.value, "hello world");

    // Loading v2 replaces the v3 model that validation had loaded, as the current model below
    // confirms.
    Reply loaded = h.call("parakeet_load_model", {{"modelName", "parakeet-tdt-0.6b-v2-int8"}});
    EXPECT_TRUE(loaded.ok) << loaded.value;
    EXPECT_EQ(names_of(h.take_events()), (std::vector<std::string>{"parakeet-model-loading-started",
                                                                   "parakeet-model-loading-completed"}));
    EXPECT_EQ(h.call("parakeet_get_current_model").value, "parakeet-tdt-0.6b-v2-int8");

    Reply models = h.call("parakeet_get_available_models");
    ASSERT_TRUE(models.ok);
    // Guards the two indexed reads that follow.
    ASSERT_EQ(models.value.size(), 2u);
    EXPECT_EQ(models.value[0]["status"], "Available");
    EXPECT_EQ(models.value[1]["quantization"], "Int8");

    // Despite the command's name, an intact model with status Available can be deleted too.
    EXPECT_EQ(h.call("parakeet_delete_corrupted_model", {{"modelName", "parakeet-tdt-0.6b-v2-int8"}}).value,
              "Successfully deleted Parakeet model 'parakeet-tdt-0.6b-v2-int8'");
    EXPECT_EQ(h.call("parakeet_get_current_model").value, "parakeet-tdt-0.6b-v2-int8");  // still loaded
    // Nothing runs for this name: the cancel changes nothing.
    EXPECT_TRUE(h.call("parakeet_cancel_download", {{"modelName", "parakeet-tdt-0.6b-v3-int8"}}).ok);
    EXPECT_TRUE(fs::exists(folder / "parakeet-tdt-0.6b-v3-int8"));
}

}  // namespace
}  // namespace tavelo::parakeet_engine
