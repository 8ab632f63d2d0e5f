/*
 * Serializes a reply value to JSON text: a binary value is written digit by digit from its buffer,
 * and other values go through the library's dump.
 */
#include "util/json_text.h"

namespace tavelo::util {

void append_reply_text(std::string& out, const Json& value) {
    if (!value.is_binary()) {
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    const auto& bytes = value.get_binary();
    // Up to three digits and a comma a byte, plus the brackets, so the loop never reallocates.
    out.reserve(out.size() + 2 + bytes.size() * 4);
    out.push_back('[');
    char digits[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out.push_back(',');
        unsigned v = bytes[i];
        std::size_t n = 0;
        if (v >= 100) digits[n++] = static_cast<char>('0' + v / 100);
        // The % 10 keeps an inner zero: 205 gives 2, then 20 % 10 = 0, then 5.
        if (v >= 10) digits[n++] = static_cast<char>('0' + v / 10 % 10);
        digits[n++] = static_cast<char>('0' + v % 10);
        out.append(digits, n);
    }
    out.push_back(']');
}

std::string reply_text(const Json& value) {
    std::string out;
    append_reply_text(out, value);
    return out;
}

}  // namespace tavelo::util
