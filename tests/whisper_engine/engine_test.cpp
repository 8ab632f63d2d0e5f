/*
 * Runs WhisperEngine on ggml model files placed in temporary folders, from refused loads through
 * transcription to calls from several threads. A test first puts files or links in place, then
 * lets discover_models fill the catalogue, and either relies on the status found there or forces
 * one with set_status before load_model. Transcription depends on the model loaded last and is
 * refused without one. The generated signal carries no speech, so checks look at errors, flags and
 * ranges rather than at recognised words.
 */
#include "test_support.h"
#include "whisper_engine/whisper_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>

namespace tavelo::whisper_engine {
namespace {

using testing::kGgmlHeader;
using testing::TempDir;
using testing::write_sized_file;

constexpr std::uint64_t kMib = 1'048'576;

// A chirp: not speech, but a signal with some structure.
std::vector<float> test_audio(double seconds) {
    // At 16000 samples per second, 15.0 seconds become exactly 240000 samples, which the partial
    // flag test relies on. The cast drops any fraction of a sample.
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        double t = static_cast<double>(i) / 16000.0;
        // The phase grows with t squared, so the pitch is 200 + 600t Hz: 200 at the start and 1400
        // after two seconds. The factor 0.3 keeps samples well inside the range -1 to 1.
        samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * (200 + 300 * t) * t));
    }
    return samples;
}

// The 64-wide model is far below every size gate; discovery calls it Corrupted, so the test marks it
// Available through the same seam the download uses.
void install_small_model(WhisperEngine& engine, const std::filesystem::path& dir, const std::string& name) {
    // A link avoids copying the model. create_symlink throws if the name is already taken, so use
    // a model name once per folder.
    std::filesystem::create_symlink(TAVELO_SMALL_MODEL, dir / ("ggml-" + name + ".bin"));
    // Discovery has to come before set_status, because it fills the catalogue that the name is
    // looked up in. Running it again later would judge the file by size and undo the forced
    // status.
    engine.discover_models();
    // A failed ASSERT leaves only this helper, not the calling test, so callers still have to
    // check that a model really got loaded.
    ASSERT_TRUE(engine.set_status(name, ModelStatus::available()));
}

TEST(EngineCreation, GivenFolderIsKept) {
    auto engine = WhisperEngine::new_with_models_dir(std::filesystem::path("/nonexistent/models"));
    ASSERT_TRUE(engine);
    EXPECT_EQ((*engine)->models_dir(), "/nonexistent/models");
    // Creating an engine only stores the path; a folder that does not exist is neither refused nor
    // created.
    EXPECT_FALSE(std::filesystem::exists("/nonexistent/models"));
}

TEST(Loading, RefusalsByStatus) {
    TempDir dir;
    WhisperEngine engine(dir.path());
    EXPECT_EQ(engine.load_model("small").error(), "Model small not found");  // before any discovery

    // Discovery in an empty folder still lists the known models, as missing ones. That is why the
    // answer for "small" changes from not found to not downloaded, while a name outside the
    // catalogue stays not found.
    engine.discover_models();
    EXPECT_EQ(engine.load_model("small").error(), "Model small is not downloaded");
    EXPECT_EQ(engine.load_model("nope").error(), "Model nope not found");
    engine.set_status("small", ModelStatus::downloading(3));
    EXPECT_EQ(engine.load_model("small").error(), "Model small is currently downloading");
    engine.set_status("small", ModelStatus::error("disk full"));
    EXPECT_EQ(engine.load_model("small").error(), "Model small has error: disk full");
    engine.set_status("small", ModelStatus::corrupted(1, 2));
    EXPECT_EQ(engine.load_model("small").error(), "Model small is corrupted and cannot be loaded");
    EXPECT_FALSE(engine.is_model_loaded());
    // With nothing loaded, unload_model reports false instead of failing.
    EXPECT_FALSE(engine.unload_model());
}

TEST(Loading, GeneratedTinyModelAvailableLoadsAndTranscribes) {
    TempDir dir;
    const std::filesystem::path model = TAVELO_TINY_SHAPE_MODEL;
    std::filesystem::create_symlink(model, dir.path() / "ggml-tiny.bin");
    // The copy has 24117247 bytes, one short of 23 MiB, so its header is intact and only its size
    // gives it away.
    testing::write_truncated_copy(model, dir.path() / "ggml-tiny-q5_0.bin", 23 * kMib - 1);

    WhisperEngine engine(dir.path());
    auto models = engine.discover_models();
    // The indexes rely on the fixed order of the catalogue: 0 is tiny and 6 is tiny-q5_0. Index 1
    // is an entry with no file in this folder.
    EXPECT_TRUE(models[0].status.is<ModelStatus::Available>());
    EXPECT_TRUE(models[6].status.is<ModelStatus::Corrupted>());  // the truncated copy
    EXPECT_TRUE(models[1].status.is<ModelStatus::Missing>());

    ASSERT_TRUE(engine.load_model("tiny")) << "load";
    EXPECT_TRUE(engine.is_model_loaded());
    EXPECT_EQ(engine.get_current_model(), "tiny");
    EXPECT_TRUE(engine.load_model("tiny"));  // already loaded: nothing happens

    auto text = engine.transcribe_audio(test_audio(2.0), std::string("ru"));
    // The streamed text is evaluated only when the check fails, so error() is not called on a good
    // result.
    ASSERT_TRUE(text) << text.error();
    auto live = engine.transcribe_audio_with_confidence(test_audio(2.0), std::nullopt);
    ASSERT_TRUE(live) << live.error();
    // Two seconds are 32000 samples, below the 240000 from which a result counts as complete.
    EXPECT_TRUE(live->is_partial);
    EXPECT_GE(live->confidence, 0.0f);
    EXPECT_LE(live->confidence, 1.0f);

    EXPECT_TRUE(engine.unload_model());
    EXPECT_FALSE(engine.get_current_model());
}

TEST(Loading, ReplacingAndFormatFailures) {
    TempDir dir;
    WhisperEngine engine(dir.path());
    install_small_model(engine, dir.path(), "base");
    // This link is made after discovery, so the catalogue still has "small" as missing until
    // set_status makes it loadable.
    std::filesystem::create_symlink(TAVELO_SMALL_MODEL, dir.path() / "ggml-small.bin");
    engine.set_status("small", ModelStatus::available());

    ASSERT_TRUE(engine.load_model("base"));
    // No unload is needed in between: loading another name replaces the current model.
    ASSERT_TRUE(engine.load_model("small"));
    EXPECT_EQ(engine.get_current_model(), "small");

    // A file with a valid magic whose contents are no model: Corrupted with expected minimum 0, and the
    // model replaced before stays unloaded.
    write_sized_file(dir.path() / "ggml-medium.bin", kGgmlHeader + std::string(44, '\x7F'), 3 * kMib);
    // No discovery runs after the file is written, so the forced status holds and the load gets as
    // far as reading the contents.
    engine.set_status("medium", ModelStatus::available());
    auto failed = engine.load_model("medium");
    ASSERT_FALSE(failed);
    // Only the start is compared, since the rest is the loader's own error text.
    EXPECT_TRUE(failed.error().starts_with(
        "Model 'medium' is corrupted and cannot be loaded. Please delete it and download again. Error: "))
        << failed.error();
    EXPECT_EQ(debug_string(engine.catalogue_entry("medium")->status),
              "Corrupted { file_size: 3145728, expected_min_size: 0 }");
    EXPECT_FALSE(engine.is_model_loaded());
    EXPECT_FALSE(engine.get_current_model());

    // A file of a whole model's size with the right magic passes discovery; once it failed to load it is
    // listed as corrupted by every discovery, until the file is replaced.
    const auto tiny = dir.path() / "ggml-tiny.bin";
    write_sized_file(tiny, kGgmlHeader + std::string(44, '\x7F'), 40 * kMib);
    // Every call runs a complete discovery, so two calls in a row show that the verdict outlives a
    // rescan.
    auto status_of_tiny = [&] {
        for (const auto& info : engine.discover_models())
            if (info.name == "tiny") return debug_string(info.status);
        return std::string("not listed");
    };
    EXPECT_EQ(status_of_tiny(), "Available");
    EXPECT_EQ(engine.load_model("tiny").error_kind(), util::ErrorKind::InvalidFile);
    EXPECT_EQ(status_of_tiny(), "Corrupted { file_size: 41943040, expected_min_size: 0 }");
    EXPECT_EQ(status_of_tiny(), "Corrupted { file_size: 41943040, expected_min_size: 0 }");
    // The new file is 1 MiB larger than the rejected one, so the two differ in size even if their
    // timestamps are equal.
    write_sized_file(tiny, kGgmlHeader + std::string(44, '\x7F'), 41 * kMib);
    EXPECT_EQ(status_of_tiny(), "Available");

    // A model file gone between discovery and load is no format error: its status stays.
    engine.set_status("large-v3", ModelStatus::available());
    auto gone = engine.load_model("large-v3");
    ASSERT_FALSE(gone);
    // The wording differs from the format failure above: it must not tell the user to delete and
    // download the model again.
    EXPECT_TRUE(gone.error().starts_with("Model 'large-v3' could not be loaded: ")) << gone.error();
    EXPECT_TRUE(engine.catalogue_entry("large-v3")->status.is<ModelStatus::Available>());
}

TEST(Loading, ConcurrentLoadsLeaveOneConsistentModel) {
    TempDir dir;
    WhisperEngine engine(dir.path());
    install_small_model(engine, dir.path(), "base");
    std::filesystem::create_symlink(TAVELO_SMALL_MODEL, dir.path() / "ggml-small.bin");
    engine.set_status("small", ModelStatus::available());

    // Results are ignored because either thread may finish last; only the state after both joins
    // is checked.
    std::thread a([&] { (void)engine.load_model("base"); });
    std::thread b([&] { (void)engine.load_model("small"); });
    a.join();
    b.join();
    EXPECT_TRUE(engine.is_model_loaded());
    // This must be an ASSERT, as the next check dereferences the optional.
    ASSERT_TRUE(engine.get_current_model());
    // Loading the reported model again is a no-op only if it really is the loaded one.
    EXPECT_TRUE(engine.load_model(*engine.get_current_model()));
}

TEST(Transcription, BadInput) {
    TempDir dir;
    WhisperEngine engine(dir.path());
    const auto audio = test_audio(0.5);
    EXPECT_EQ(engine.transcribe_audio(audio, std::nullopt).error(),
              "No model loaded. Please load a model first.");
    EXPECT_EQ(engine.transcribe_audio_with_confidence(audio, std::nullopt).error(),
              "No model loaded. Please load a model first.");

    install_small_model(engine, dir.path(), "tiny");
    ASSERT_TRUE(engine.load_model("tiny"));
    EXPECT_EQ(engine.transcribe_audio({}, std::nullopt).error(), "Input sample buffer was empty.");
    EXPECT_EQ(engine.transcribe_audio_with_confidence({}, std::nullopt).error(),
              "Input sample buffer was empty.");
    // The explicit length keeps the NUL inside the string; without it the text would end after "r"
    // and pass as an ordinary code.
    EXPECT_EQ(engine.transcribe_audio(audio, std::string("r\0u", 3)).error(),
              "Invalid language code: contains control characters");

    // Language texts whisper.cpp does not know still run, as do the detection forms.
    for (const char* language : {"AUTO", "auto", "auto-translate", "en-US"}) {
        auto result = engine.transcribe_audio(audio, std::string(language));
        EXPECT_TRUE(result) << language << ": " << result.error();
    }
}

TEST(Transcription, PartialFlagAtFifteenSeconds) {
    TempDir dir;
    WhisperEngine engine(dir.path());
    install_small_model(engine, dir.path(), "tiny");
    ASSERT_TRUE(engine.load_model("tiny"));
    auto audio = test_audio(15.0);
    ASSERT_EQ(audio.size(), 240000u);
    auto full = engine.transcribe_audio_with_confidence(audio, std::nullopt);
    ASSERT_TRUE(full) << full.error();
    EXPECT_FALSE(full->is_partial);
    // One sample fewer, 239999, turns the result into a partial one, so the limit itself counts as
    // complete.
    audio.pop_back();
    auto partial = engine.transcribe_audio_with_confidence(audio, std::nullopt);
    ASSERT_TRUE(partial) << partial.error();
    EXPECT_TRUE(partial->is_partial);
}

TEST(Transcription, ConcurrentCallsShareTheContext) {
    TempDir dir;
    WhisperEngine engine(dir.path());
    install_small_model(engine, dir.path(), "tiny");
    ASSERT_TRUE(engine.load_model("tiny"));
    const auto audio = test_audio(1.5);
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::vector<std::string> errors;
    for (int i = 0; i < 3; ++i) {
        // The lambdas hold references to locals, which is sound because all threads are joined
        // before the test ends.
        threads.emplace_back([&] {
            auto result = engine.transcribe_audio(audio, std::string("en"));
            // The lock is taken after the transcription, so it guards only the error list and lets
            // the calls overlap.
            std::lock_guard lock(mutex);
            if (!result) errors.push_back(result.error());
        });
    }
    // An unload waits for the running calls instead of pulling the context from under them.
    threads.emplace_back([&] { engine.unload_model(); });
    for (auto& t : threads) t.join();
    // A call either ran on the model or started after the unload.
    for (const auto& error : errors) EXPECT_EQ(error, "No model loaded. Please load a model first.");
    // Holds for any thread order, since nothing loads a model again after the unload.
    EXPECT_FALSE(engine.is_model_loaded());
}

}  // namespace
}  // namespace tavelo::whisper_engine
