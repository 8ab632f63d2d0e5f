/*
 * Parses the bytes of a minidump into a summary that tests can compare. read_minidump checks the
 * header, walks the stream directory and records the size of each stream, then decodes the thread,
 * module, exception and system-information streams; other types keep just their size. Its reads go
 * through get(), which refuses to run past the end of the data.
 */
#include "minidump_reader.h"

#include <cstring>

namespace tavelo::test {
namespace {

// Copies with memcpy because file offsets need not be aligned for T. On failure `out` keeps its
// old value.
template <class T>
bool get(const std::string& b, std::size_t at, T& out) {
    if (at + sizeof(T) > b.size()) return false;
    std::memcpy(&out, b.data() + at, sizeof(T));
    return true;
}

// The length prefix counts bytes, not characters, so the loop steps by two per UTF-16 unit. Units
// outside ASCII become '?'.
std::optional<std::string> read_string(const std::string& b, std::uint32_t rva) {
    std::uint32_t length = 0;
    if (!get(b, rva, length) || rva + 4ull + length > b.size()) return std::nullopt;
    std::string out;
    for (std::uint32_t i = 0; i < length; i += 2) {
        std::uint16_t c = 0;
        get(b, rva + 4 + i, c);
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

}  // namespace

std::optional<MinidumpSummary> read_minidump(const std::string& b) {
    std::uint32_t signature = 0, version = 0, count = 0, directory = 0;
    if (!get(b, 0, signature) || signature != 0x504d444d) return std::nullopt;
    get(b, 4, version), get(b, 8, count), get(b, 12, directory);
    // Just the low 16 bits identify the format; the upper half may differ.
    if ((version & 0xffff) != 0xa793) return std::nullopt;
    MinidumpSummary s;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t type = 0, size = 0, rva = 0;
        // A directory entry is 12 bytes: type, size, offset. The sum is taken in 64 bits so that
        // it can't wrap past the size check.
        if (!get(b, directory + i * 12, type) || !get(b, directory + i * 12 + 4, size) ||
            !get(b, directory + i * 12 + 8, rva) || rva + static_cast<std::uint64_t>(size) > b.size())
            return std::nullopt;
        s.streams[type] = size;
        if (type == 3) {  // thread list
            std::uint32_t n = 0;
            get(b, rva, n);
            for (std::uint32_t t = 0; t < n; ++t) {
                // 48-byte records follow the 4-byte count, so thread 2 starts at rva + 100.
                std::size_t at = rva + 4 + t * 48;
                MinidumpSummary::Thread th{};
                std::uint32_t context_rva;
                if (!get(b, at, th.id) || !get(b, at + 24, th.stack_start) ||
                    !get(b, at + 32, th.stack_size) || !get(b, at + 40, th.context_size) ||
                    !get(b, at + 44, context_rva))
                    return std::nullopt;
                // A thread without a context keeps rsp and rip at 0.
                if (th.context_size) get(b, context_rva + 152, th.rsp), get(b, context_rva + 248, th.rip);
                s.threads.push_back(th);
            }
        } else if (type == 4) {  // module list
            std::uint32_t n = 0;
            get(b, rva, n);
            for (std::uint32_t m = 0; m < n; ++m) {
                std::uint32_t name_rva;
                if (!get(b, rva + 4 + m * 108 + 20, name_rva)) return std::nullopt;
                auto name = read_string(b, name_rva);
                if (!name) return std::nullopt;
                s.modules.push_back(*name);
            }
        } else if (type == 6) {  // exception
            get(b, rva, s.exception_thread), get(b, rva + 8, s.exception_code);
        } else if (type == 7) {  // system info
            get(b, rva, s.architecture);
        }
    }
    return s;
}

}  // namespace tavelo::test
