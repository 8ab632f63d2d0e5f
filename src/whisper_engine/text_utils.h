#pragma once

// The engine's text helpers: the shared ones from util/text.h under the engine's names, and the quoted
// form its log lines use.

#include "util/text.h"

#include <string>
#include <string_view>

namespace tavelo::whisper_engine {

using util::text::code_points;
using util::text::is_unicode_whitespace;
using util::text::split_unicode_whitespace;
using util::text::to_lower_unicode;
using util::text::to_valid_utf8;

// Trims Unicode white space at both ends.
inline std::string_view trim_unicode(std::string_view utf8) {
    return util::text::trim_unicode_whitespace(utf8);
}

// A text in double quotes with quotes, backslashes and control characters escaped (\0, \t, \n, \r, \u{..}).
std::string debug_quoted(std::string_view utf8);

}  // namespace tavelo::whisper_engine
