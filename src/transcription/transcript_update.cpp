/*
 * Builds the update for one accepted chunk and turns updates into JSON. The builder stamps the
 * current UTC time, derives the end from start and duration, and leaves source and sequence id at
 * their defaults. Serialising sends the confidence through its shortest decimal text.
 */
#include "transcription/transcript_update.h"

#include "transcription/transcription_provider.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

using tavelo::util::Json;

namespace tavelo::transcription {

Json float32_json(float value) {
    // JSON has no NaN or infinity, so these become null.
    if (!std::isfinite(value)) return Json(nullptr);
    char buffer[32];
    // A plain cast would widen 0.85f to about 0.8500000238; the shortest text is "0.85", which
    // parses to the double 0.85. to_chars writes no terminator, so one is added for strtod.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
    if (ec != std::errc()) return Json(static_cast<double>(value));
    *end = '\0';
    return Json(std::strtod(buffer, nullptr));
}

std::string utc_clock_text(std::chrono::system_clock::time_point time) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    if (seconds < 0) seconds = 0;
    // Whole days fall away: 90061 s is 25 h 1 min 1 s and gives "01:01:01".
    return fmt::format("{:02}:{:02}:{:02}", (seconds / 3600) % 24, (seconds / 60) % 60, seconds % 60);
}

TranscriptUpdate chunk_update(std::string text, const ChunkTranscript& chunk, double start_s,
                              double duration_s) {
    TranscriptUpdate update;
    update.text = std::move(text);
    update.timestamp = utc_clock_text(std::chrono::system_clock::now());
    update.chunk_start_time = start_s;
    update.is_partial = chunk.is_partial;
    update.confidence = chunk.confidence.value_or(0.85f);
    update.audio_start_time = start_s;
    update.audio_end_time = start_s + duration_s;
    update.duration = duration_s;
    return update;
}

Json to_json(const TranscriptUpdate& update) {
    Json json = Json::object();
    json["text"] = update.text;
    json["timestamp"] = update.timestamp;
    json["source"] = update.source;
    json["sequence_id"] = update.sequence_id;
    json["chunk_start_time"] = update.chunk_start_time;
    json["is_partial"] = update.is_partial;
    json["confidence"] = float32_json(update.confidence);
    json["audio_start_time"] = update.audio_start_time;
    json["audio_end_time"] = update.audio_end_time;
    json["duration"] = update.duration;
    return json;
}

}  // namespace tavelo::transcription
