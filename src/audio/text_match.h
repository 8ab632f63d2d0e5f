#pragma once

#include <string>
#include <string_view>

namespace tavelo::audio {

// ASCII lower-casing: every pattern the device rules look for is ASCII, and byte lengths stay put.
std::string ascii_lower(std::string_view text);
// The first of `patterns` that `haystack` contains, or empty.
template <class Patterns>
std::string_view first_contained(std::string_view haystack, const Patterns& patterns) {
    for (std::string_view pattern : patterns)
        if (haystack.find(pattern) != std::string_view::npos) return pattern;
    return {};
}

}  // namespace tavelo::audio
