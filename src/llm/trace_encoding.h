#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tavelo::llm {

// A random version-4 UUID, lower-case hex with hyphens (8-4-4-4-12).
std::string new_uuid_v4();

// RFC 3339 in UTC with the offset written "+00:00"; fractional seconds only as needed
// (none, 3, 6 or 9 digits).
std::string format_rfc3339_utc(std::chrono::system_clock::time_point when);

// Standard Base64 (RFC 4648 alphabet, "=" padding).
std::string base64_encode(std::string_view bytes);

}  // namespace tavelo::llm
