/*
 * Builds the quoted form one code point at a time, so multi-byte characters stay whole while
 * characters that would break up a log line become escapes.
 */
#include "whisper_engine/text_utils.h"

#include <fmt/format.h>

#include <cstdint>

namespace text = tavelo::util::text;

namespace tavelo::whisper_engine {

std::string debug_quoted(std::string_view utf8) {
    std::string out = "\"";
    for (char32_t c : code_points(utf8)) {
        switch (c) {
            case U'\0': out += "\\0"; break;
            case U'\t': out += "\\t"; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            default:
                if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    text::append_utf8(out, c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace tavelo::whisper_engine
