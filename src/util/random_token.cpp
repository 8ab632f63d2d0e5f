/*
 * Makes hex tokens from kernel random bytes and compares strings in a time that does not depend on
 * where they differ.
 */
#include "util/random_token.h"

#include <sys/random.h>

#include <stdexcept>
#include <vector>

namespace tavelo::util {

std::string random_hex_token(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    std::size_t filled = 0;
    while (filled < bytes) {
        // getrandom may return fewer bytes than asked for, so each call continues after those
        // already filled.
        ssize_t n = getrandom(buffer.data() + filled, bytes - filled, 0);
        if (n <= 0) throw std::runtime_error("getrandom failed");
        filled += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char b : buffer) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differing bits accumulate in diff, which stays zero only if all bytes match.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace tavelo::util
