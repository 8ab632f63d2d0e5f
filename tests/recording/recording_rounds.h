#pragma once

// Recordings one after another in one `tavelo --headless` on the test peers, with the program's resident
// size and threads read after each stop: what a recording or a model costs while it runs must be given back
// after.

#include "tests/support/headless_session.h"
#include "util/result.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::recording::testing {

// A transcription engine and the generated model it records with.
struct RoundEngine {
    std::string provider;               // "localWhisper" or "parakeet"
    std::string model;                  // the name the program knows it by
    std::filesystem::path model_files;  // a Whisper model file, or a folder of Parakeet files
};

struct RoundsPlan {
    // Round i records with engines[i % engines.size()].
    std::vector<RoundEngine> engines;
    int rounds = 10;
    // Played into the microphone and the speakers in every round, which then waits for its transcript;
    // empty: the round stops after `silent_for`.
    std::filesystem::path speech;
    std::chrono::milliseconds silent_for{1000};
};

// Puts a model where the program looks for it.
void install_model(const tavelo::testing::AppFolders& folders, const RoundEngine& engine);
// Makes it the engine the program transcribes with; false when the program refuses.
bool use_engine(tavelo::testing::HeadlessSession& session, const RoundEngine& engine);
// The first meeting folder the program saved; none before one is.
std::optional<std::filesystem::path> first_meeting_folder(const tavelo::testing::AppFolders& folders);

// What the program held after each round's stop.
struct RoundFigures {
    std::vector<std::size_t> resident;  // bytes
    std::vector<std::size_t> threads;
};

// Runs the plan in `session`.
util::Result<RoundFigures> run_recording_rounds(tavelo::testing::HeadlessSession& session,
                                                const RoundsPlan& plan);

// Resident megabytes, for messages and figures.
double megabytes(std::size_t bytes);

}  // namespace tavelo::recording::testing
