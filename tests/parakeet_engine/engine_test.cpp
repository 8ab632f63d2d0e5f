// The engine on a temporary models folder: discovery, loading, transcription and deletion.
#include "parakeet_engine/parakeet_engine.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tavelo::parakeet_engine {

using whisper_engine::ModelStatus;

namespace {

using namespace testing;
namespace fs = std::filesystem;

constexpr const char* kV3 = "parakeet-tdt-0.6b-v3-int8";
constexpr const char* kV2 = "parakeet-tdt-0.6b-v2-int8";

class ParakeetEngineTest : public ::testing::Test {
public:
    void SetUp() override {
        auto created = ParakeetEngine::new_with_models_dir(base_.path());
        ASSERT_TRUE(created) << created.error();
        engine_ = std::move(created).value();
    }
    fs::path folder(const std::string& name) const { return base_.path() / "parakeet" / name; }
    ModelStatus status_of(const std::string& name) {
        for (const auto& info : engine_->discover_models())
            if (info.name == name) return info.status;
        return ModelStatus::error("not in the catalogue");
    }

    TempDir base_;
    std::shared_ptr<ParakeetEngine> engine_;
};

TEST_F(ParakeetEngineTest, DiscoveryReadsTheFolders) {
    EXPECT_EQ(engine_->models_dir(), base_.path() / "parakeet");
    EXPECT_TRUE(fs::is_directory(engine_->models_dir()));

    auto models = engine_->discover_models();
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].name, kV3);
    EXPECT_EQ(models[1].name, kV2);
    for (const auto& info : models) {
        EXPECT_TRUE(info.status.is<ModelStatus::Missing>());
        EXPECT_EQ(info.path, folder(info.name));
    }
    EXPECT_EQ(
        to_json(models[0]).dump(),
        R"x({"name":"parakeet-tdt-0.6b-v3-int8","path":")x" + folder(kV3).string() +
            R"x(","size_mb":670,"quantization":"Int8","speed":"Ultra Fast (v3)","status":"Missing","description":"Real time on M4 Max, latest version with int8 quantization"})x");

    install_model(folder(kV3), {"nemo128.onnx"});
    EXPECT_TRUE(status_of(kV3).is<ModelStatus::Missing>());
    // Four empty files are enough for discovery; their content is checked when a download lands.
    fs::create_directories(folder(kV2));
    for (const auto& file : model_files(QuantizationType::Int8)) std::ofstream(folder(kV2) / file);
    EXPECT_TRUE(status_of(kV2).is<ModelStatus::Available>());
}

TEST_F(ParakeetEngineTest, LoadingTranscribingAndReplacing) {
    EXPECT_EQ(engine_->load_model(kV3).error(), "Model parakeet-tdt-0.6b-v3-int8 not found");
    EXPECT_EQ(engine_->transcribe_audio(audio_of({{{2, 2.0f}}})).error(),
              "No Parakeet model loaded. Please load a model first.");
    engine_->discover_models();
    EXPECT_EQ(engine_->load_model(kV3).error(), "Parakeet model parakeet-tdt-0.6b-v3-int8 is not downloaded");
    engine_->set_status(kV3, ModelStatus::downloading(42));
    EXPECT_EQ(engine_->load_model(kV3).error(),
              "Parakeet model parakeet-tdt-0.6b-v3-int8 is currently downloading");
    engine_->set_status(kV3, ModelStatus::corrupted(1, 2));
    EXPECT_EQ(engine_->load_model(kV3).error(),
              "Parakeet model parakeet-tdt-0.6b-v3-int8 is corrupted and cannot be loaded");

    install_model(folder(kV3));
    engine_->discover_models();
    ASSERT_TRUE(engine_->load_model(kV3));
    EXPECT_TRUE(engine_->is_model_loaded());
    EXPECT_EQ(engine_->get_current_model(), kV3);
    EXPECT_TRUE(engine_->load_model(kV3));  // already loaded: nothing rebuilt
    auto text = engine_->transcribe_audio(audio_of({{{6, 2.0f}}, {{7, 2.0f}}, {{4, 2.0f}}, {{5, 2.0f}}}));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "I can't");

    // v2 has four files but one is not a model: v3 is unloaded and nothing takes its place, and v2 is
    // corrupted from then on, also for later discoveries, until its files change.
    install_model(folder(kV2));
    const auto encoder = folder(kV2) / "encoder-model.int8.onnx";
    fs::resize_file(encoder, fs::file_size(encoder) / 2);  // cut in half
    engine_->discover_models();
    auto failed = engine_->load_model(kV2);
    EXPECT_TRUE(
        failed.error().starts_with("Failed to load Parakeet model parakeet-tdt-0.6b-v2-int8: ORT error: "))
        << failed.error();
    EXPECT_EQ(failed.error_kind(), util::ErrorKind::InvalidFile);
    EXPECT_FALSE(engine_->is_model_loaded());
    EXPECT_EQ(engine_->get_current_model(), std::nullopt);
    EXPECT_FALSE(engine_->unload_model());
    EXPECT_TRUE(status_of(kV2).is<ModelStatus::Corrupted>());
    engine_->discover_models();
    EXPECT_TRUE(status_of(kV2).is<ModelStatus::Corrupted>());
    EXPECT_EQ(engine_->load_model(kV2).error(),
              "Parakeet model parakeet-tdt-0.6b-v2-int8 is corrupted and cannot be loaded");
    install_model(folder(kV2));
    engine_->discover_models();
    EXPECT_TRUE(status_of(kV2).is<ModelStatus::Available>());

    ASSERT_TRUE(engine_->load_model(kV3));
    EXPECT_TRUE(engine_->unload_model());
    EXPECT_FALSE(engine_->is_model_loaded());
}

TEST_F(ParakeetEngineTest, DeletionKeepsTheLoadedModel) {
    EXPECT_EQ(engine_->delete_model(kV3).error(), "Parakeet model 'parakeet-tdt-0.6b-v3-int8' not found");
    engine_->discover_models();
    EXPECT_EQ(engine_->delete_model(kV3).error(),
              "Can only delete corrupted or available Parakeet models. Model 'parakeet-tdt-0.6b-v3-int8' has "
              "status: Missing");
    engine_->set_status(kV3, ModelStatus::downloading(7));
    EXPECT_EQ(engine_->delete_model(kV3).error(),
              "Can only delete corrupted or available Parakeet models. Model 'parakeet-tdt-0.6b-v3-int8' has "
              "status: Downloading { progress: 7 }");
    EXPECT_EQ(engine_->delete_model("../parakeet").error(), "Parakeet model '../parakeet' not found");

    install_model(folder(kV3));
    engine_->discover_models();
    ASSERT_TRUE(engine_->load_model(kV3));
    EXPECT_EQ(engine_->delete_model(kV3).value(),
              "Successfully deleted Parakeet model 'parakeet-tdt-0.6b-v3-int8'");
    EXPECT_FALSE(fs::exists(folder(kV3)));
    EXPECT_TRUE(engine_->catalogue_entry(kV3)->status.is<ModelStatus::Missing>());
    EXPECT_EQ(engine_->get_current_model(), kV3);
    EXPECT_TRUE(engine_->transcribe_audio(audio_of({{{2, 2.0f}}})));
}

}  // namespace
}  // namespace tavelo::parakeet_engine
