#pragma once

#include <cstdint>

namespace tavelo::app::outbound {

// What the crashing process sends to the crash-dump process: fixed size, written from a signal handler.
struct CrashDumpRequest {
    static constexpr std::uint32_t kMagic = 0x44435654;  // "TVCD"
    std::uint32_t magic = kMagic;
    std::int32_t pid = 0;
    std::int32_t tid = 0;
    std::int32_t signal = 0;
    std::int32_t signal_code = 0;
    std::uint32_t has_float_state = 0;
    std::uint64_t fault_address = 0;
    std::uint64_t registers[23] = {};    // ucontext gregs, REG_R8 … REG_CR2
    std::uint8_t float_state[512] = {};  // the FXSAVE area
};

// The crash-dump process answers one byte once it has read what it needs of the crashed process.
inline constexpr char kCrashDumpDone = 'D';

}  // namespace tavelo::app::outbound
