#pragma once

#include "tests/support/temp_dir.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavelo::speech_pipeline::vad::testing {

// Bytes of a stand-in model made at build time ("stub_vad", "stub_vad_bad_h", ...).
std::vector<unsigned char> stub_model(const std::string& name);

// 30 ms of 16 kHz audio for the stand-in model: sample 0 is the speech probability
// the model answers, sample 1 is 1 (the faulty model runs only then; pass
// `second` to make it fail), every other sample holds its absolute position in
// the stream so a cut can be checked sample by sample.
std::vector<float> stub_window(float probability, uint64_t window_index, float second = 1.0f);
std::vector<float> stub_windows(const std::vector<float>& probabilities, uint64_t first_window_index = 0);

using tavelo::testing::TempDir;

// Runs a program with arguments (no shell); true when it exits 0.
bool run_program(const std::vector<std::string>& argv);
bool program_exists(const std::string& name);

// Raw mono float32 samples from a file.
std::vector<float> read_f32(const std::filesystem::path& path);

}  // namespace tavelo::speech_pipeline::vad::testing
