#pragma once

#include "tests/support/temp_dir.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tavelo::parakeet_engine::testing {

using tavelo::testing::TempDir;

// The generated model: 16 tokens, "<blk>" last; each 80 ms frame's first 16 samples are its logits.
inline constexpr std::size_t kVocab = 16;
inline constexpr int kBlank = 15;
inline constexpr std::size_t kFrameSamples = 1280;

inline const std::filesystem::path& tiny_model() {
    static const std::filesystem::path dir = TAVELO_TINY_PARAKEET;
    return dir;
}

// One frame's scores: the blank at 1, the given tokens at their values, everything else 0.
using Frame = std::map<int, float>;

inline std::vector<float> audio_of(const std::vector<Frame>& frames) {
    std::vector<float> samples(frames.size() * kFrameSamples, 0.0f);
    for (std::size_t t = 0; t < frames.size(); ++t) {
        samples[t * kFrameSamples + kBlank] = 1.0f;
        for (auto [token, value] : frames[t])
            samples[t * kFrameSamples + static_cast<std::size_t>(token)] = value;
    }
    return samples;
}

// Copies the generated set into `folder`, optionally leaving files out.
inline void install_model(const std::filesystem::path& folder,
                          const std::vector<std::string>& leave_out = {}) {
    std::filesystem::create_directories(folder);
    for (const char* file :
         {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt"}) {
        bool skip = false;
        for (const auto& left : leave_out) skip = skip || left == file;
        if (!skip)
            std::filesystem::copy_file(tiny_model() / file, folder / file,
                                       std::filesystem::copy_options::overwrite_existing);
    }
}

}  // namespace tavelo::parakeet_engine::testing
