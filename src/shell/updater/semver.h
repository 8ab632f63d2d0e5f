#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::shell {

// A semantic version ("1.2.3", "1.2.3-beta.1", build metadata after "+" ignored) with its precedence.
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease;

    std::strong_ordering operator<=>(const SemanticVersion& other) const;
    bool operator==(const SemanticVersion& other) const { return (*this <=> other) == 0; }
};

std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace tavelo::shell
