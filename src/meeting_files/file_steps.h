#pragma once

// The file steps of a stop and of the launch recovery, in their order. Every prefix of them is a state the
// next launch finishes: the checkpoints (and the journal with them) go last, once the transcript and the
// completed metadata are on the disk. Tests end the program hard after one of them, by name.

#include <functional>
#include <string_view>

namespace tavelo::meeting_files {

// Told after each step; none outside tests.
using FileStepHook = std::function<void(std::string_view step)>;

namespace file_step {
inline constexpr std::string_view kStopMerged = "stop-merged";
inline constexpr std::string_view kStopTranscript = "stop-transcript";
inline constexpr std::string_view kStopMetadata = "stop-metadata";
inline constexpr std::string_view kStopCleanup = "stop-cleanup";  // after the first file removed
inline constexpr std::string_view kRecoveryTranscript = "recovery-transcript";
inline constexpr std::string_view kRecoveryImport = "recovery-import";
inline constexpr std::string_view kRecoveryAudio = "recovery-audio";
inline constexpr std::string_view kRecoveryMetadata = "recovery-metadata";
inline constexpr std::string_view kRecoveryCleanup = "recovery-cleanup";
}  // namespace file_step

inline void reached(const FileStepHook& hook, std::string_view step) {
    if (hook) hook(step);
}

}  // namespace tavelo::meeting_files
