/*
 * Checks the chain from detected hardware to whisper.cpp settings. A core count and a memory text
 * become a HardwareProfile with a tier; tier and language then decide the decoding parameters, and
 * the whole profile decides the context parameters and the texts shown. Only the built structs are
 * compared, so no model is loaded.
 */
#include "platform/hardware_profile.h"
#include "whisper_engine/whisper_params.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tavelo {
namespace {

using platform::GpuType;
using platform::HardwareProfile;
using platform::PerformanceTier;

TEST(HardwareProfile, DetectionRules) {
    struct Case {
        std::optional<unsigned> cores;
        std::optional<std::string_view> memory;
        unsigned expected_cores;
        unsigned expected_memory;
        PerformanceTier tier;
    };
    // Ultra needs both 8 cores and 16 GB: 7 with 16 and 8 with 15 both stay High. Missing cores
    // count as 4 and missing memory as 8. A core count above 255 is cut to 255, but a memory text
    // of "300" is refused and falls back to 8, as are a minus sign, a unit or a lone plus.
    const std::vector<Case> cases = {
        {8, std::nullopt, 8, 8, PerformanceTier::High},
        {64, std::nullopt, 64, 8, PerformanceTier::High},
        {8, "16", 8, 16, PerformanceTier::Ultra},
        {7, "16", 7, 16, PerformanceTier::High},
        {8, "+32", 8, 32, PerformanceTier::Ultra},
        {8, "15", 8, 15, PerformanceTier::High},
        {8, "300", 8, 8, PerformanceTier::High},
        {8, "-16", 8, 8, PerformanceTier::High},
        {8, "16GB", 8, 8, PerformanceTier::High},
        {8, "", 8, 8, PerformanceTier::High},
        {8, "+", 8, 8, PerformanceTier::High},
        {512, "255", 255, 255, PerformanceTier::Ultra},
        {std::nullopt, "64", 4, 64, PerformanceTier::High},
    };
    for (const auto& c : cases) {
        HardwareProfile p = platform::build_hardware_profile(c.cores, c.memory);
        // Adds the built profile to any failure message in this round, which identifies the table
        // row.
        SCOPED_TRACE(platform::debug_string(p));
        EXPECT_EQ(p.cpu_cores, c.expected_cores);
        EXPECT_EQ(p.memory_gb, c.expected_memory);
        EXPECT_EQ(p.performance_tier, c.tier);
        // The builder gets no GPU information, so every row must come out without acceleration.
        EXPECT_EQ(p.gpu_type, GpuType::None);
        EXPECT_FALSE(p.has_gpu_acceleration);
    }
    EXPECT_EQ(platform::debug_string(platform::build_hardware_profile(8, "16")),
              "HardwareProfile { cpu_cores: 8, has_gpu_acceleration: false, gpu_type: None, memory_gb: 16, "
              "performance_tier: Ultra }");
}

TEST(WhisperParams, PerTierValues) {
    struct Case {
        PerformanceTier tier;
        int beam;
        float live_temperature;
    };
    // A stronger tier gets a wider beam and a lower live temperature.
    const Case cases[] = {{PerformanceTier::Low, 1, 0.4f},
                          {PerformanceTier::Medium, 2, 0.3f},
                          {PerformanceTier::High, 3, 0.2f},
                          {PerformanceTier::Ultra, 5, 0.1f}};
    for (const auto& c : cases) {
        // whisper_full_params holds the language as a raw pointer, so the choice is a named
        // variable that outlives p.
        const whisper_engine::LanguageChoice ru{"ru", false};
        whisper_full_params p =
            whisper_engine::build_full_params(c.tier, whisper_engine::confidence_temperature_for(c.tier), ru);
        EXPECT_EQ(p.strategy, WHISPER_SAMPLING_BEAM_SEARCH);
        EXPECT_EQ(p.beam_search.beam_size, c.beam);
        EXPECT_FLOAT_EQ(p.temperature, c.live_temperature);
        EXPECT_FLOAT_EQ(p.beam_search.patience, 1.0f);
        EXPECT_STREQ(p.language, "ru");
        EXPECT_FALSE(p.translate);
        EXPECT_TRUE(p.no_timestamps);
        EXPECT_FALSE(p.single_segment);
        EXPECT_TRUE(p.token_timestamps);
        // whisper.cpp applies max_len only while token_timestamps is on, so these two settings
        // belong together.
        EXPECT_EQ(p.max_len, 200);
        EXPECT_TRUE(p.suppress_blank);
        EXPECT_TRUE(p.suppress_nst);
        EXPECT_FLOAT_EQ(p.max_initial_ts, 1.0f);
        // A decode that fails the entropy or log-probability limit is repeated by whisper.cpp at a
        // higher temperature, raised in steps of temperature_inc.
        EXPECT_FLOAT_EQ(p.entropy_thold, 2.4f);
        EXPECT_FLOAT_EQ(p.logprob_thold, -1.0f);
        EXPECT_FLOAT_EQ(p.no_speech_thold, 0.55f);
        // Library defaults that must stay.
        EXPECT_FLOAT_EQ(p.temperature_inc, 0.2f);
        EXPECT_TRUE(p.no_context);
        EXPECT_EQ(p.n_max_text_ctx, 16384);
        // whisper.cpp switches progress and timestamp printing on by default, so build_full_params
        // has to clear them.
        EXPECT_FALSE(p.print_progress || p.print_realtime || p.print_special || p.print_timestamps);
    }
}

TEST(WhisperParams, LanguageMapping) {
    using whisper_engine::map_language;
    // An absent language and "auto" both end up without a code, which stands for detection.
    auto absent = map_language(std::nullopt);
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->code);
    EXPECT_FALSE(absent->translate);

    auto detect = map_language("auto");
    ASSERT_TRUE(detect);
    EXPECT_FALSE(detect->code);

    auto translate = map_language("auto-translate");
    ASSERT_TRUE(translate);
    EXPECT_FALSE(translate->code);
    EXPECT_TRUE(translate->translate);
    whisper_full_params p = whisper_engine::build_full_params(PerformanceTier::High, 0.3f, *translate);
    // A null language makes whisper.cpp detect it.
    EXPECT_EQ(p.language, nullptr);  // the library default "en" must not stay
    EXPECT_TRUE(p.translate);

    // Only the exact lower-case forms are special. Anything else without control characters is
    // passed on unchanged, even "xx", so this step does not tell whether the library knows the
    // code.
    for (const char* passed : {"AUTO", "en-US", "ru", "xx"}) {
        auto choice = map_language(std::string(passed));
        ASSERT_TRUE(choice) << passed;
        EXPECT_EQ(choice->code, std::string(passed));
    }
    // A NUL would silently cut the code when it is handed over as a C string: "r\0u" would arrive
    // as "r".
    for (const std::string& refused : {std::string("r\0u", 3), std::string("ru\n"), std::string("\x1b[0m")}) {
        auto choice = map_language(refused);
        ASSERT_FALSE(choice);
        EXPECT_EQ(choice.error(), "Invalid language code: contains control characters");
    }
}

TEST(WhisperParams, ContextAndLogValuesFromProfile) {
    // Unknown memory counts as 8 GB, so this profile is High and has no GPU.
    HardwareProfile linux_profile = platform::build_hardware_profile(8, std::nullopt);
    whisper_context_params c = whisper_engine::build_context_params(linux_profile);
    EXPECT_FALSE(c.use_gpu);
    EXPECT_FALSE(c.flash_attn);
    EXPECT_EQ(c.gpu_device, 0);
    EXPECT_FALSE(c.dtw_token_timestamps);
    // This is 128 * 1024 * 1024 bytes.
    EXPECT_EQ(c.dtw_mem_size, 134217728u);
    EXPECT_EQ(whisper_engine::acceleration_text(linux_profile), "CPU processing only");
    EXPECT_EQ(whisper_engine::shown_threads(linux_profile), 6);

    // GPU profiles are filled in by hand, in field order, because build_hardware_profile does not
    // produce them.
    HardwareProfile metal_low{8, true, GpuType::Metal, 8, PerformanceTier::Low};
    c = whisper_engine::build_context_params(metal_low);
    // The Low tier keeps the GPU off even though the profile reports one, while the text below
    // still names Metal.
    EXPECT_FALSE(c.use_gpu);
    EXPECT_FALSE(c.flash_attn);
    EXPECT_EQ(whisper_engine::acceleration_text(metal_low), "Metal GPU acceleration");
    EXPECT_EQ(whisper_engine::shown_threads(metal_low), 2);

    HardwareProfile cuda_ultra{12, true, GpuType::Cuda, 32, PerformanceTier::Ultra};
    c = whisper_engine::build_context_params(cuda_ultra);
    EXPECT_TRUE(c.use_gpu);
    EXPECT_TRUE(c.flash_attn);
    EXPECT_EQ(whisper_engine::acceleration_text(cuda_ultra), "CUDA GPU with Flash Attention (Ultra-Fast)");
    // The thread count follows the tier and not just the cores: 8 cores show 6 threads on High but
    // 2 on Low, and 12 cores on Ultra show 8.
    EXPECT_EQ(whisper_engine::shown_threads(cuda_ultra), 8);
    // Must agree with the beam size that build_full_params sets for Ultra.
    EXPECT_EQ(whisper_engine::shown_beam_size(PerformanceTier::Ultra), 5);
}

}  // namespace
}  // namespace tavelo
