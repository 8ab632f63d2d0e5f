#pragma once

#include <span>
#include <string>

namespace tavelo::whisper_engine {

// Trimmed segment texts joined with single spaces; empty segments add nothing.
std::string join_segments(std::span<const std::string> segments);

// Mean over segments of min(bytes / 100, 0.9) + 0.1, on the untrimmed texts; 0.0 without segments.
float mean_segment_confidence(std::span<const std::string> segments);

}  // namespace tavelo::whisper_engine
