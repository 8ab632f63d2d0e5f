#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavelo::recording {

// Figures of one finished meeting, in the order the analytics event lists them.
struct MeetingEndedFigures {
    std::string transcription_provider;
    std::string transcription_model;
    std::string summary_provider;
    std::string summary_model;
    std::optional<double> total_duration_seconds;
    double active_duration_seconds = 0;
    double pause_duration_seconds = 0;
    std::string microphone_device_type;
    std::string system_audio_device_type;
    std::uint64_t chunks_processed = 0;
    std::uint64_t transcript_segments_count = 0;
    bool had_fatal_error = false;
};

}  // namespace tavelo::recording
