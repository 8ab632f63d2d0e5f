/*
 * Produces the text forms of ids, times and bytes that a trace needs; the functions are
 * independent and share no state.
 */
#include "llm/trace_encoding.h"

#include "util/random_token.h"
#include "util/rfc3339.h"

#include <fmt/format.h>

using tavelo::util::format_utc_rfc3339;
using tavelo::util::random_hex_token;

namespace tavelo::llm {

std::string new_uuid_v4() {
    // The fixed positions below need 32 hex digits, two for each of the 16 random bytes.
    std::string hex = random_hex_token(16);
    hex[12] = '4';                                                      // version
    // Keeps the digit's low two bits and sets the high ones to 10: e is 14, 14 & 3 is 2, which
    // selects a.
    hex[16] = "89ab"[std::stoi(hex.substr(16, 1), nullptr, 16) & 0x3];  // variant 10xx
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) +
           '-' + hex.substr(20, 12);
}

std::string format_rfc3339_utc(std::chrono::system_clock::time_point when) {
    return format_utc_rfc3339(when);
}

std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Exact size with padding: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts to unsigned char matter: a negative char would sign-extend and overwrite the
        // neighbouring bits.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left gives two characters and two "=", two bytes give three and one: "M" becomes
    // "TQ==".
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace tavelo::llm
