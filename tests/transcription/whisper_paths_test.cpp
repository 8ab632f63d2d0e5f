// Engine choice, readiness and chunk transcription on the real Whisper engine with generated models.
#include "app/services/speech_engines.h"
#include "database/repositories/settings_repository.h"
#include "test_support.h"
#include "transcription/chunk_transcription.h"
#include "transcription/model_readiness.h"
#include "transcription/transcript_config.h"
#include "transcription/transcription_engine.h"
#include "transcription/transcription_task.h"
#include "whisper_engine/engine_slot.h"
#include "whisper_engine/text_utils.h"
#include "whisper_engine/whisper_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using tavelo::util::Json;
using tavelo::util::ok_result;

namespace tavelo::transcription {

using app::install_speech_engines;
using whisper_engine::ModelStatus;

namespace {

using testing::TestApp;

constexpr std::uint64_t kMib = 1'048'576;

// `MODELS_DIR` is set once per process: one folder, emptied before each test.
const std::filesystem::path& models_dir() {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folders. The static initializer runs once, so later calls just return the path.
    static const std::filesystem::path dir = [] {
        auto path =
            std::filesystem::temp_directory_path() / ("transcription-models-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        whisper_engine::commands::set_models_directory(path);
        return path;
    }();
    return dir;
}

// A tone that rises with time: the phase (200 + 300t)t gives a frequency of 200 + 600t Hz, so it
// starts at 200 Hz and reaches 500 Hz after half a second. chirp(0.5) has 8000 samples at 16000
// Hz.
std::vector<float> chirp(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        double t = static_cast<double>(i) / 16000.0;
        samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * (200 + 300 * t) * t));
    }
    return samples;
}

class WhisperPaths : public ::testing::Test {
public:
    // Brings the process-wide engine state back to a known start: empty folder, no Parakeet
    // engine, Whisper initialized with nothing loaded. The table tests also call it by hand
    // between rows, so it has to work repeatedly on one fixture.
    void SetUp() override {
        // TearDown deletes the folder, but the initializer in models_dir() creates it just once,
        // so it has to be made again here.
        std::filesystem::create_directories(models_dir());
        for (const auto& entry : std::filesystem::directory_iterator(models_dir()))
            std::filesystem::remove(entry.path());
        install_speech_engines();
        // Taken out after the general install so that the "parakeet without its engine" rows find
        // none. The Parakeet test puts in its own fake.
        uninstall_speech_engine(kParakeetProvider);
        ASSERT_TRUE(whisper_engine::commands::whisper_init());
        // The engine is shared across tests, and a model left loaded by an earlier one would
        // influence which model is chosen next.
        engine()->unload_model();
        // Opened once per fixture. Rows that repeat SetUp keep the same database and overwrite its
        // configuration.
        if (!db_) db_ = &t_.open_database();
    }
    // remove_all deletes a symbolic link itself and doesn't follow it, so the shared model file
    // behind ggml-tiny.bin survives.
    void TearDown() override { std::filesystem::remove_all(models_dir()); }

    static std::shared_ptr<whisper_engine::WhisperEngine> engine() {
        return whisper_engine::commands::current_engine();
    }
    // A failed ASSERT leaves only this helper; the calling test records the failure and goes on.
    void configure(const std::string& provider, const std::string& model) {
        ASSERT_TRUE(database::SettingsRepository::save_transcript_config(*db_, provider, model));
    }
    // The file name decides which model the engine sees, here "tiny". A link avoids copying the
    // model for each test.
    static void install_tiny() {
        std::filesystem::create_symlink(TAVELO_TINY_SHAPE_MODEL, models_dir() / "ggml-tiny.bin");
    }
    // A sparse "tiny" file with the ggml magic. At 36 MiB it passes the size gate, but whisper.cpp
    // cannot build a model from it; at 3 MiB discovery calls it corrupted.
    static void install_broken_tiny(std::uint64_t size = 36 * kMib) {
        {
            std::ofstream out(models_dir() / "ggml-tiny.bin", std::ios::binary);
            out.write("\x6C\x6D\x67\x67", 4);
        }
        // The block above has closed the stream, so the magic is written before the size is set.
        // The bytes added by the resize read as zeros.
        std::filesystem::resize_file(models_dir() / "ggml-tiny.bin", size);
    }

    TestApp t_;
    database::DatabaseManager* db_ = nullptr;
};

TEST_F(WhisperPaths, ReadinessFallsBackAndTheRecordingTranscribesWithThatModel) {
    configure("localWhisper", "small");  // not downloaded
    install_tiny();
    // The configured model is missing, so readiness loads the one that is available. The engine
    // choice below then has to work with that loaded model.
    ASSERT_TRUE(validate_transcription_model_ready(t_.app()));
    EXPECT_EQ(engine()->get_current_model(), "tiny");

    auto chosen = get_or_init_transcription_engine(t_.app());
    ASSERT_TRUE(chosen) << chosen.error();
    ASSERT_EQ(chosen->label(), "Whisper (direct)");
    EXPECT_EQ(chosen->current_model(), "tiny");  // kept, not unloaded for the missing "small"

    // The whole recording path on the generated model: two segments in, an honest end out.
    auto [sender, receiver] = speech_pipeline::speech_segment_queue();
    // Two half-second chunks that start at 0.0 and 1.0 seconds.
    for (std::uint64_t id = 0; id < 2; ++id) {
        audio::AudioChunk chunk{chirp(0.5), static_cast<double>(id), id, 16000};
        ASSERT_TRUE(sender.send(std::move(chunk)));
    }
    { auto closing = std::move(sender); }
    // Unlike the tests with a scripted source, this start names no engine, so the task makes the
    // engine choice itself.
    ASSERT_TRUE(start_transcription_task(t_.app(), std::move(receiver)).wait());

    auto& events = t_.events();
    // The transcribed text is not checked, since a generated model gives no known words. What
    // counts is that both chunks complete without an error or a loss.
    EXPECT_TRUE(events.named("transcription-error").empty());
    EXPECT_TRUE(events.named("transcript-chunk-loss-detected").empty());
    EXPECT_EQ(
        events.named("transcription-complete").at(0).payload.dump(),
        R"({"chunks_completed":2,"chunks_queued":2,"message":"All transcription chunks processed successfully"})");
}

TEST_F(WhisperPaths, ReadinessOutcomes) {
    struct Case {
        const char* what;
        // The rows are built without access to the fixture, so each one receives it as an argument
        // and sets up its own configuration and files.
        std::function<void(WhisperPaths&)> arrange;
        std::string error;  // empty: ready
        std::optional<std::string> loaded;
    };
    // Readiness is lenient about the model and strict about the provider. "Tiny" and a missing
    // "medium" both end with "tiny" ready, but "openai" is refused even though a usable model lies
    // in the folder.
    std::vector<Case> cases = {
        {"not an on-device provider",
         [](WhisperPaths& f) {
             f.configure("openai", "whisper-1");
             f.install_tiny();
         },
         "Provider 'openai' is not supported for local transcription. Please select 'localWhisper' or "
         "'parakeet'.",
         std::nullopt},
        {"nothing downloaded", [](WhisperPaths& f) { f.configure("localWhisper", "tiny"); },
         "No Whisper models are available. Please download a model to enable transcription.", std::nullopt},
        {"configured and available",
         [](WhisperPaths& f) {
             f.configure("localWhisper", "tiny");
             f.install_tiny();
         },
         "", "tiny"},
        {"case differs: falls back",
         [](WhisperPaths& f) {
             f.configure("localWhisper", "Tiny");
             f.install_tiny();
         },
         "", "tiny"},
        {"a loaded model wins over the configured one",
         [](WhisperPaths& f) {
             f.install_tiny();
             // Discovery runs after the link is made and before the load by name. The
             // configuration is changed last, to a model that isn't on disk, so "tiny" can stay
             // only because it is already loaded.
             engine()->discover_models();
             ASSERT_TRUE(engine()->load_model("tiny"));
             f.configure("localWhisper", "medium");
         },
         "", "tiny"},
        {"parakeet without its engine",
         [](WhisperPaths& f) { f.configure("parakeet", "parakeet-tdt-0.6b-v3-int8"); },
         "Failed to initialize Parakeet speech recognition: Failed to initialize Parakeet engine: the "
         "Parakeet engine is "
         "not part of this build",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // gtest runs these once per test, not per row. Repeating them gives each row an empty
        // folder and an engine with nothing loaded, so no row inherits the model of the one
        // before.
        TearDown();
        SetUp();
        c.arrange(*this);
        auto ready = validate_transcription_model_ready(t_.app());
        // The error is read only on failure; a ready model maps to the empty string used in the
        // table.
        EXPECT_EQ(ready ? std::string() : ready.error(), c.error);
        EXPECT_EQ(engine()->get_current_model(), c.loaded);
    }
    // The app and its log are shared by all rows, so this one check covers the whole table:
    // neither a refusal nor a successful load sends a status event.
    EXPECT_TRUE(t_.events().named("model-status-changed").empty());
}

TEST_F(WhisperPaths, ModelThatFailsToLoadIsReportedOnce) {
    configure("localWhisper", "tiny");
    // The default size gets past discovery, so the failure comes from the load itself, and that is
    // the path that sends the status event.
    install_broken_tiny();
    auto ready = validate_transcription_model_ready(t_.app());
    ASSERT_FALSE(ready);

    auto events = t_.events().named("model-status-changed");
    ASSERT_EQ(events.size(), 1u);
    // The exact wording comes from the engine and is not fixed here. It is taken from the event
    // and must then turn up unchanged in both the full payload and the returned error.
    std::string load_error = events[0].payload["error"];
    EXPECT_FALSE(load_error.empty());
    EXPECT_EQ(events[0].payload.dump(),
              Json({{"error", load_error}, {"modelName", "tiny"}, {"status", "Corrupted"}}).dump());
    EXPECT_EQ(ready.error(), "Failed to load model tiny: " + load_error);
    // A failed load must not leave the engine claiming a model.
    EXPECT_FALSE(engine()->is_model_loaded());
}

TEST_F(WhisperPaths, EngineChoiceOutcomes) {
    struct Case {
        const char* what;
        std::function<void(WhisperPaths&)> arrange;
        std::string error;  // empty: a Whisper engine
        std::optional<std::string> loaded;
    };
    // The engine choice is stricter than readiness. A known model that isn't downloaded is an
    // error here even with "tiny" on disk, while an empty or unknown name takes the first
    // available model.
    std::vector<Case> cases = {
        {"configured model missing, nothing loaded",
         [](WhisperPaths& f) {
             f.configure("localWhisper", "medium");
             f.install_tiny();
         },
         "Model 'medium' is not downloaded. Please download it first from the settings.", std::nullopt},
        {"empty model: first available",
         [](WhisperPaths& f) {
             f.configure("localWhisper", "");
             f.install_tiny();
         },
         "", "tiny"},
        {"unknown name: first available",
         [](WhisperPaths& f) {
             f.configure("localWhisper", "huge");
             f.install_tiny();
         },
         "", "tiny"},
        {"unknown name, nothing available", [](WhisperPaths& f) { f.configure("localWhisper", "huge"); },
         "Model 'huge' is not supported and no other models are available. Please download a model from the "
         "settings.",
         std::nullopt},
        {"configured model corrupted",
         [](WhisperPaths& f) {
             f.configure("localWhisper", "tiny");
             // At 3 MiB the file is already marked corrupted by discovery, so the choice refuses
             // it by status and no load is attempted.
             f.install_broken_tiny(3 * kMib);
         },
         "Model 'tiny' is corrupted. Please delete it and download again from the settings.", std::nullopt},
        {"not on-device, nothing loaded",
         [](WhisperPaths& f) {
             f.configure("openai", "whisper-1");
             f.install_tiny();
         },
         "Cannot initialize Whisper engine: Config uses 'openai' provider. This is a bug in the "
         "transcription task "
         "initialization.",
         std::nullopt},
        {"parakeet without its engine",
         [](WhisperPaths& f) { f.configure("parakeet", "parakeet-tdt-0.6b-v3-int8"); },
         "Parakeet engine not initialized. This should not happen after validation.", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Needed between rows: "unknown name: first available" leaves "tiny" loaded, and the row
        // after it expects that nothing is available.
        TearDown();
        SetUp();
        c.arrange(*this);
        auto chosen = get_or_init_transcription_engine(t_.app());
        EXPECT_EQ(chosen ? std::string() : chosen.error(), c.error);
        EXPECT_EQ(engine()->get_current_model(), c.loaded);
    }
}

TEST_F(WhisperPaths, ConfiguredModelReplacesTheLoadedOneWhenAvailable) {
    install_tiny();
    // The same file under a second name gives two available models, so the test can load one and
    // configure the other.
    std::filesystem::create_symlink(TAVELO_TINY_SHAPE_MODEL, models_dir() / "ggml-tiny-q5_0.bin");
    engine()->discover_models();
    ASSERT_TRUE(engine()->load_model("tiny-q5_0"));
    configure("localWhisper", "tiny");
    // The loaded model gives way here because the configured one is on disk. In the fallback test
    // above, "tiny" was kept because "small" was missing.
    auto chosen = get_or_init_transcription_engine(t_.app());
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(engine()->get_current_model(), "tiny");
}

TEST_F(WhisperPaths, ParakeetReadinessPrefersInt8AndReportsAFailedLoad) {
    auto parakeet = std::make_shared<testing::FakeParakeet>();
    // Only the third entry is both int8 and available. The first is available but fp32, and the
    // second is int8 but missing, so picking by list order or by int8 alone would give the wrong
    // model.
    parakeet->catalogue = {{"parakeet-tdt-0.6b-v3-fp32", {}, ModelStatus::available(), false},
                           {"parakeet-tdt-0.6b-v2-int8", {}, ModelStatus::missing(), true},
                           {"parakeet-tdt-0.6b-v3-int8", {}, ModelStatus::available(), true}};
    // The first callback hands out the fake and the second reports success, so initialization
    // passes and the test concerns the choice of model alone.
    install_speech_engine(kParakeetProvider,
                          {[parakeet] { return std::static_pointer_cast<LocalSpeechEngine>(parakeet); },
                           [] { return ok_result(); }});
    configure("parakeet", "parakeet-tdt-0.6b-v2-int8");  // not available
    ASSERT_TRUE(validate_transcription_model_ready(t_.app()));
    EXPECT_EQ(parakeet->loaded_model, "parakeet-tdt-0.6b-v3-int8");

    auto chosen = get_or_init_transcription_engine(t_.app());
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(chosen->label(), "Parakeet (direct)");

    // The engine's text already names the model: the words are said once. The page hears "Corrupted" only
    // when the model's own files are at fault.
    parakeet->loaded_model.reset();
    const std::string failed = "Failed to load Parakeet model parakeet-tdt-0.6b-v3-int8: ";
    const struct {
        util::ErrorKind kind;
        const char* cause;
        const char* status;
    } cases[] = {{util::ErrorKind::InvalidFile, "ORT error: Protobuf parsing failed.", "Corrupted"},
                 {util::ErrorKind::Other, "ORT error: out of memory", "Error"}};
    for (const auto& c : cases) {
        parakeet->load_error = failed + c.cause;
        parakeet->load_error_kind = c.kind;
        auto ready = validate_transcription_model_ready(t_.app());
        EXPECT_EQ(ready.error(), failed + c.cause);
        auto statuses = t_.events().named("parakeet-model-status-changed");
        // Asserted because back() on an empty list is undefined.
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back().payload["status"], c.status);
        EXPECT_EQ(statuses.back().payload["error"], failed + c.cause);
    }
    // Two failures give two events, which also shows that the successful load at the start sent
    // none.
    EXPECT_EQ(t_.events().named("parakeet-model-status-changed").size(), 2u);
    // The engine registry outlives this test. If an ASSERT returns early and skips this line, the
    // next SetUp removes the fake as well.
    uninstall_speech_engine(kParakeetProvider);
}

TEST_F(WhisperPaths, ChunkTranscriptionOnWhisper) {
    install_tiny();
    // Takes the engine straight from the registry and skips the engine choice, which would load a
    // model. SetUp has unloaded it, so the first chunk meets an engine without a model.
    TranscriptionEngine whisper{current_speech_engine(kLocalWhisperProvider)};

    // No model: the engine's refusal as EngineFailed, reported to the pages.
    auto outcome =
        transcribe_chunk_with_provider(whisper, audio::AudioChunk{chirp(0.5), 0.0, 0, 16000}, t_.app());
    auto* error = std::get_if<TranscriptionError>(&outcome);
    ASSERT_TRUE(error);
    EXPECT_EQ(display_text(*error),
              "Transcription engine failed: No model loaded. Please load a model first.");
    auto reported = t_.events().named("transcription-error");
    // One failed chunk must give one report, not a second one from a layer further up.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(
        reported[0].payload.dump(),
        R"({"actionable":false,"error":"Transcription engine failed: No model loaded. Please load a model first.","errorCode":"TRANSCRIPTION_FAILED","fallbackMessage":"Transcription failed: Transcription engine failed: No model loaded. Please load a model first.","i18nKey":"errors.transcriptionFailed"})");

    engine()->discover_models();
    ASSERT_TRUE(engine()->load_model("tiny"));
    // Assigning to outcome ends the value that error points into, so error must not be used from
    // here on.
    outcome = transcribe_chunk_with_provider(whisper, audio::AudioChunk{chirp(1.0), 0.0, 1, 16000}, t_.app());
    auto* result = std::get_if<ChunkTranscript>(&outcome);
    ASSERT_TRUE(result);
    // Whisper supplies a confidence of its own, unlike the Parakeet fake, which returns none.
    ASSERT_TRUE(result->confidence);
    EXPECT_TRUE(result->is_partial);  // under 15 s
    // Trimming the text again must change nothing, so the engine's result has to arrive already
    // trimmed. An empty text would also pass.
    EXPECT_EQ(result->text, std::string(whisper_engine::trim_unicode(result->text)));
}

}  // namespace
}  // namespace tavelo::transcription
