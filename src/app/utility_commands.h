#pragma once

#include <cstdint>
#include <functional>

namespace tavelo::core {
class CommandRegistry;
}  // namespace tavelo::core

namespace tavelo::app {

struct TranscriptionStatus {
    std::uint64_t chunks_in_queue = 0;
    bool is_processing = false;
    std::uint64_t last_activity_ms = 0;
};

// The live transcription queue answers `get_transcription_status` once it installs its reader;
// until then the status is idle. The reply also says whether the speech runtime loads, without waiting for
// its load: "loading" while it runs beside the main thread.
void set_transcription_status_source(std::function<TranscriptionStatus()> source);

void register_utility_commands(core::CommandRegistry& registry);
}  // namespace tavelo::app
