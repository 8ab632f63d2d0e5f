/*
 * Turns the raw segment texts of one run into a transcript and a confidence score based on text
 * length, not on the model's probabilities.
 */
#include "whisper_engine/segment_text.h"

#include "whisper_engine/text_utils.h"

#include <algorithm>

namespace tavelo::whisper_engine {

std::string join_segments(std::span<const std::string> segments) {
    std::string result;
    for (const auto& segment : segments) {
        std::string_view trimmed = trim_unicode(segment);
        // Skipped before the separator is added, so blank segments leave no double spaces.
        if (trimmed.empty()) continue;
        if (!result.empty()) result += ' ';
        result.append(trimmed);
    }
    return std::string(trim_unicode(result));
}

float mean_segment_confidence(std::span<const std::string> segments) {
    if (segments.empty()) return 0.0f;
    float sum = 0.0f;
    for (const auto& segment : segments) {
        // 30 bytes score 0.4 and 120 bytes reach the cap at 1.0, a mean of 0.7.
        sum += std::min(static_cast<float>(segment.size()) / 100.0f, 0.9f) + 0.1f;
    }
    return sum / static_cast<float>(segments.size());
}

}  // namespace tavelo::whisper_engine
