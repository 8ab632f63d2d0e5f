#include "database/uuid.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace tavelo::database {

namespace {

// Kernel randomness fetched 4 KiB at a time: one system call per 256 ids (a large transcript save makes
// thousands).
void fill_random(std::uint8_t* out, std::size_t size) {
    thread_local std::array<std::uint8_t, 4096> pool;
    thread_local std::size_t available = 0;
    while (size > 0) {
        if (available == 0) {
            std::size_t filled = 0;
            while (filled < pool.size()) {
                ssize_t n = getrandom(pool.data() + filled, pool.size() - filled, 0);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    // getrandom only fails this way before the kernel's pool exists, long before we run.
                    throw std::runtime_error("getrandom failed");
                }
                filled += static_cast<std::size_t>(n);
            }
            available = pool.size();
        }
        std::size_t take = std::min(size, available);
        std::uint8_t* from = pool.data() + (pool.size() - available);
        std::copy(from, from + take, out);
        std::fill(from, from + take, std::uint8_t{0});  // used bytes are not kept around
        available -= take;
        out += take;
        size -= take;
    }
}

}  // namespace

std::string new_uuid_v4() {
    std::array<std::uint8_t, 16> bytes{};
    fill_random(bytes.data(), bytes.size());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0x0f];
    }
    return out;
}

}  // namespace tavelo::database
