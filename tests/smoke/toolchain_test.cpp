#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>
#include <whisper.h>

#include <cstring>
#include <iostream>
#include <string>

#include "tavelo/embedded/silero_vad_legacy.h"

namespace {

// The headers, the library we link and the library we ship must be one release:
// a newer header against an older library reads past the end of its API table.
TEST(Toolchain, OnnxRuntimeIsThePinnedRelease) {
    const std::string version = Ort::GetVersionString();
    std::cout << "onnxruntime " << version << "\n";
    EXPECT_EQ(version, "1.29.0");
    EXPECT_NE(OrtGetApiBase()->GetApi(ORT_API_VERSION), nullptr);
}

TEST(Toolchain, WhisperIsThePinnedRelease) {
    const char* version = whisper_version();
    ASSERT_NE(version, nullptr);
    std::cout << "whisper " << version << "\n" << whisper_print_system_info() << "\n";
    EXPECT_STREQ(version, "1.9.3");
}

TEST(Toolchain, SileroModelIsEmbeddedWhole) {
    EXPECT_EQ(tavelo::embedded::silero_vad_legacy_size, 1'807'522u);
    // ONNX files are protobufs that start with the ir_version field (tag 0x08).
    EXPECT_EQ(tavelo::embedded::silero_vad_legacy[0], 0x08);
    // The bytes must be usable as a model, not just present.
    Ort::Env env{ORT_LOGGING_LEVEL_WARNING, "toolchain_test"};
    Ort::SessionOptions options;
    Ort::Session session{env, tavelo::embedded::silero_vad_legacy, tavelo::embedded::silero_vad_legacy_size,
                         options};
    EXPECT_EQ(session.GetInputCount(), 4u);
    EXPECT_EQ(session.GetOutputCount(), 3u);
}

}  // namespace
