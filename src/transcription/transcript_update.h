#pragma once

#include "util/json.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace tavelo::transcription {

struct ChunkTranscript;

// The payload of `transcript-update`; serialised in field order.
struct TranscriptUpdate {
    std::string text;
    std::string timestamp;  // wall clock of emission, "HH:MM:SS" UTC
    std::string source = "Audio";
    std::uint64_t sequence_id = 0;
    double chunk_start_time = 0.0;
    bool is_partial = false;
    float confidence = 0.0f;
    double audio_start_time = 0.0;
    double audio_end_time = 0.0;
    double duration = 0.0;
};

util::Json to_json(const TranscriptUpdate& update);

// The update for a chunk heard from `start_s` for `duration_s`, stamped now, with the text as the caller
// accepted it; a chunk with no confidence of its own gets the usual one. Its sequence id is the caller's.
TranscriptUpdate chunk_update(std::string text, const ChunkTranscript& chunk, double start_s,
                              double duration_s);

// Where each accepted update goes in-process, beside the `transcript-update` event to the pages (the
// recording's saver); called on the worker thread, in emission order.
using TranscriptSink = std::function<void(const TranscriptUpdate&)>;

// "HH:MM:SS" of a UTC time; a time before the epoch gives "00:00:00".
std::string utc_clock_text(std::chrono::system_clock::time_point time);

// A 32-bit float as its shortest decimal form reads back (0.85f stays 0.85 in JSON).
util::Json float32_json(float value);

}  // namespace tavelo::transcription
