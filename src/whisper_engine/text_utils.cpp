#include "whisper_engine/text_utils.h"

#include <fmt/format.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

namespace tavelo::whisper_engine {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at `i`, or 0 when the bytes there start no valid sequence;
// `invalid_len` then receives the maximal-subpart length to replace.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& invalid_len, char32_t* out) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    invalid_len = 1;
    if (b0 < 0x80) {
        if (out) *out = b0;
        return 1;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; cp = b0 & 0x1F; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2; cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3; cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) { invalid_len = k; return 0; }
        unsigned char b = byte(i + k);
        unsigned char l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
        if (b < l || b > h) { invalid_len = k; return 0; }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (out) *out = cp;
    return need + 1;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Next code point of valid UTF-8 and its byte length.
char32_t next_code_point(std::string_view s, std::size_t i, std::size_t& len) {
    std::size_t invalid = 0;
    char32_t c = 0;
    len = valid_sequence(s, i, invalid, &c);
    if (len == 0) {  // not valid UTF-8 after all: treat the byte as a replacement character
        len = 1;
        return 0xFFFD;
    }
    return c;
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t invalid = 0;
        std::size_t len = valid_sequence(bytes, i, invalid, nullptr);
        if (len > 0) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append(kReplacement);
            i += invalid;
        }
    }
    return out;
}

std::vector<char32_t> code_points(std::string_view utf8) {
    std::vector<char32_t> out;
    out.reserve(utf8.size());
    for (std::size_t i = 0, len = 0; i < utf8.size(); i += len) out.push_back(next_code_point(utf8, i, len));
    return out;
}

bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_unicode(std::string_view utf8) {
    std::size_t begin = 0, end = 0, len = 0;
    bool seen = false;
    for (std::size_t i = 0; i < utf8.size(); i += len) {
        char32_t c = next_code_point(utf8, i, len);
        if (is_unicode_whitespace(c)) continue;
        if (!seen) begin = i, seen = true;
        end = i + len;
    }
    return seen ? utf8.substr(begin, end - begin) : std::string_view{};
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view utf8) {
    std::vector<std::string_view> words;
    std::size_t start = 0, len = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < utf8.size(); i += len) {
        char32_t c = next_code_point(utf8, i, len);
        if (is_unicode_whitespace(c)) {
            if (in_word) words.push_back(utf8.substr(start, i - start)), in_word = false;
        } else if (!in_word) {
            start = i, in_word = true;
        }
    }
    if (in_word) words.push_back(utf8.substr(start));
    return words;
}

std::string to_lower_unicode(std::string_view utf8) {
    if (utf8.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    int32_t wide_len = 0;
    u_strFromUTF8(nullptr, 0, &wide_len, utf8.data(), static_cast<int32_t>(utf8.size()), &status);
    std::u16string wide(static_cast<std::size_t>(wide_len), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8(wide.data(), wide_len, nullptr, utf8.data(), static_cast<int32_t>(utf8.size()), &status);
    if (U_FAILURE(status)) return std::string(utf8);

    // Lower-casing may lengthen the text (İ becomes i + combining dot): size it first.
    status = U_ZERO_ERROR;
    int32_t lower_len = u_strToLower(nullptr, 0, wide.data(), wide_len, "", &status);
    std::u16string lower(static_cast<std::size_t>(lower_len), u'\0');
    status = U_ZERO_ERROR;
    u_strToLower(lower.data(), lower_len, wide.data(), wide_len, "", &status);
    if (U_FAILURE(status)) return std::string(utf8);

    int32_t out_len = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &out_len, lower.data(), lower_len, &status);
    std::string out(static_cast<std::size_t>(out_len), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), out_len, nullptr, lower.data(), lower_len, &status);
    if (U_FAILURE(status)) return std::string(utf8);
    return out;
}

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
                    append_utf8(out, c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace tavelo::whisper_engine
