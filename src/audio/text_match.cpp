/*
 * Exposes the shared ASCII lower-casing helper under the audio namespace.
 */
#include "audio/text_match.h"

#include "util/ascii.h"

namespace tavelo::audio {

std::string ascii_lower(std::string_view text) { return tavelo::util::ascii_lower(text); }

}  // namespace tavelo::audio
