#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavelo::util {

// Lower-case hex of `bytes` random bytes from the kernel's CSPRNG.
std::string random_hex_token(std::size_t bytes);
// Compares without an early exit, so timing says nothing about where two secrets differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace tavelo::util
