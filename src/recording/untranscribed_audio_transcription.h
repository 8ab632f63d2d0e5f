#pragma once

// After the launch recovery, in the background: the audio each recovered recording kept past its last
// stored segment (meeting_files/untranscribed_audio.h) is cut into speech by the voice detector and
// transcribed with the configured engine, one read piece at a time. Each piece's segments go into
// `transcripts.json` and, for a folder already in its meeting, into that meeting, and the folder's mark
// then moves past them; at the end the meeting rings `recording-imported` so a page showing it reads it
// again. A folder that cannot be done now (no engine yet, a failure, a kill) keeps its mark where it got to,
// for the next launch.

#include <filesystem>
#include <optional>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::recording {

void transcribe_untranscribed_audio(core::AppHandle& app, const std::filesystem::path& root,
                                    const std::filesystem::path& ffmpeg);

}  // namespace tavelo::recording
