/*
 * Checks, repairs, decodes, trims, splits, lower-cases and shortens UTF-8 text with the help of
 * ICU. Most functions walk the bytes with ICU's U8_NEXT, which moves the index past one character
 * or malformed sequence and gives a negative code point for the latter; each function decides what
 * that means for it. Trimming, splitting and truncating return views into the caller's bytes,
 * which must outlive them.
 */
#include "util/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace tavelo::util::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// ICU counts in signed 32-bit lengths, so a text must stay under 2 GiB.
std::int32_t length_of(std::string_view s) { return static_cast<std::int32_t>(s.size()); }

// A malformed sequence comes as a negative value and counts as not white, so it ends a trim and
// belongs to a word.
bool is_white(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

// Bytes of the form 10xxxxxx continue a character; they never begin one.
bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

// The lead byte tells the length and each following byte carries six bits: U+00E9 gives 0xC0 | 3 =
// C3, then 0x80 | 0x29 = A9. Values are encoded as given, so the caller must pass a valid code
// point.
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

bool is_valid_utf8(std::string_view bytes) {
    const std::int32_t length = length_of(bytes);
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes.data(), i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    // A first guess only: a single bad byte becomes the three bytes of U+FFFD, so the result can
    // outgrow the input.
    out.reserve(bytes.size());
    const std::int32_t length = length_of(bytes);
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes.data(), i, length, c);
        if (c < 0)
            out.append(kReplacement);
        else
            out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

std::vector<char32_t> code_points(std::string_view utf8) {
    std::vector<char32_t> out;
    out.reserve(utf8.size());
    const std::int32_t length = length_of(utf8);
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(utf8.data(), i, length, c);
        // Malformed sequences become U+FFFD here too, in step with to_valid_utf8.
        out.push_back(c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c));
    }
    return out;
}

bool is_unicode_whitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string_view trim_unicode_whitespace(std::string_view utf8) {
    const std::int32_t length = length_of(utf8);
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(utf8.data(), next, length, c);
        if (!is_white(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        // Reads backwards but not before begin, so the two trims cannot cross; a text that is all
        // white leaves begin equal to length and skips this loop.
        U8_PREV(utf8.data(), begin, previous, c);
        if (!is_white(c)) break;
        end = previous;
    }
    return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Empty text is blank too.
bool is_blank(std::string_view utf8) { return trim_unicode_whitespace(utf8).empty(); }

std::vector<std::string_view> split_unicode_whitespace(std::string_view utf8) {
    std::vector<std::string_view> words;
    const std::int32_t length = length_of(utf8);
    std::int32_t start = 0;
    bool in_word = false;
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t at = i;
        UChar32 c;
        U8_NEXT(utf8.data(), i, length, c);
        // A word is pushed when the white space after it is met, so runs of white space and
        // leading or trailing ones yield no empty words.
        if (is_white(c)) {
            if (in_word)
                words.push_back(
                    utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
            in_word = false;
        } else if (!in_word) {
            start = at;
            in_word = true;
        }
    }
    // The last word has no white space after it to close it.
    if (in_word) words.push_back(utf8.substr(static_cast<std::size_t>(start)));
    return words;
}

// Goes through UTF-16, which ICU's case mapping works on. Each of the three steps runs twice,
// first without a buffer to learn the length, then into one of exactly that size. Text that ICU
// cannot convert, such as malformed UTF-8, is returned unchanged.
std::string to_lower_unicode(std::string_view utf8) {
    if (utf8.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    int32_t wide_len = 0;
    u_strFromUTF8(nullptr, 0, &wide_len, utf8.data(), length_of(utf8), &status);
    std::u16string wide(static_cast<std::size_t>(wide_len), u'\0');
    // The sizing call leaves a buffer overflow error in status, and ICU functions do nothing when
    // entered with a failure, so it is cleared before each call.
    status = U_ZERO_ERROR;
    u_strFromUTF8(wide.data(), wide_len, nullptr, utf8.data(), length_of(utf8), &status);
    if (U_FAILURE(status)) return std::string(utf8);

    // Lower-casing may lengthen the text (İ becomes i + combining dot): size it first.
    status = U_ZERO_ERROR;
    // The empty locale name selects ICU's root rules, so the result does not vary with the
    // machine's language.
    int32_t lower_len = u_strToLower(nullptr, 0, wide.data(), wide_len, "", &status);
    std::u16string lower(static_cast<std::size_t>(lower_len), u'\0');
    status = U_ZERO_ERROR;
    u_strToLower(lower.data(), lower_len, wide.data(), wide_len, "", &status);
    // An exactly filled buffer has no room for a terminator; ICU reports that as a warning, which
    // U_FAILURE does not count.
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

std::string_view truncate_utf8(std::string_view utf8, std::size_t max_bytes) {
    if (utf8.size() <= max_bytes) return utf8;
    // utf8[end] is the first byte cut off, and is in range since the text is longer than
    // max_bytes. With "abcé" and a limit of 4 it is the second byte of é, so end goes back to 3
    // and "abc" remains.
    std::size_t end = max_bytes;
    // Step back over continuation bytes so that no character is split.
    while (end > 0 && is_continuation(utf8[end])) --end;
    return utf8.substr(0, end);
}

std::string echoed(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::string out(truncate_utf8(text, max_bytes));
    // The ellipsis comes on top of max_bytes, so a shortened text can exceed the limit by its
    // three UTF-8 bytes.
    out += "\u2026";
    return out;
}

}  // namespace tavelo::util::text
