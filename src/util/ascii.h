#pragma once

#include <string>
#include <string_view>

namespace tavelo::util {

// Lower-cases A-Z only, whatever the process locale: for names, schemes, keywords and hex digits, where
// every other byte (UTF-8 included) must stay as it is and byte lengths stay put.
std::string ascii_lower(std::string_view text);

}  // namespace tavelo::util
