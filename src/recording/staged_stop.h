#pragma once

// Ending a recording in announced stages without losing a queued segment: stop capture and flush the
// pipeline, wait for every segment to be transcribed, unload the model, report the meeting, save the
// meeting folder, then announce the stop. A second stop that arrives meanwhile waits for the first and
// returns its result.

#include "util/json.h"
#include "util/result.h"

#include <chrono>
#include <string>
#include <string_view>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::recording {

inline constexpr std::chrono::milliseconds kShutdownTickerPeriod{500};

inline constexpr std::chrono::seconds kExitStopBound{120};

util::Result<void> stop_recording(core::AppHandle& app);
// The stop before the program ends (quit, last window closed, a termination signal): the same stages,
// but transcription gets at most `bound`; the audio is saved all the same, its metadata marking where the
// saved transcript ends so that the next launch transcribes the rest; then the stopped recording is stored
// into its meeting, as no page can save it any more. A start under way is let finish first, within the same
// bound, and no start begins after this call. When nothing is recording, only a recording stopped earlier
// that no page saved is stored.
util::Result<void> stop_recording_before_exit(core::AppHandle& app,
                                              std::chrono::milliseconds bound = kExitStopBound);

// "Bluetooth" or "Wired" by words in the lower-cased name.
std::string_view classify_device_type(std::string_view name);

util::Json shutdown_progress_payload(std::string_view stage, std::string_view message, unsigned progress);

}  // namespace tavelo::recording
