#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::test {

// Just enough of a minidump reader to check what our writer produced.
struct MinidumpSummary {
    struct Thread {
        std::uint32_t id;
        std::uint64_t stack_start;
        std::uint32_t stack_size;
        std::uint32_t context_size;
        std::uint64_t rip = 0, rsp = 0;
    };
    std::map<std::uint32_t, std::uint32_t> streams;  // type -> size
    std::vector<Thread> threads;
    std::vector<std::string> modules;
    std::uint32_t exception_thread = 0;
    std::uint32_t exception_code = 0;
    std::uint16_t architecture = 0;
};

// nullopt when the bytes are not a well-formed minidump (bad signature, streams outside the file).
std::optional<MinidumpSummary> read_minidump(const std::string& bytes);

}  // namespace tavelo::test
