/*
 * Parses version texts and ranks them by semantic version precedence. Parsing cuts the text from
 * the right: build metadata first, then the pre-release, and what remains must be three numbers. A
 * text that fails a check gives no value. Comparison relies on parsing having refused numeric
 * identifiers with leading zeros.
 */
#include "shell/updater/semver.h"

#include <algorithm>
#include <charconv>

namespace tavelo::shell {
namespace {

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Numbers carry no leading zero ("01" is not a version part).
std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports a number past the 64-bit range as an error, so 18446744073709551616 is
    // refused and does not wrap to 0.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool valid_identifier(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
            return false;
    return !(all_digits(text) && text.size() > 1 && text.front() == '0');
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto end = text.find(separator, start);
        // For the last part `end` is npos, and substr cuts the oversized length to what is left.
        // Empty parts are kept, so "1..3" still gives three parts and fails later on the empty
        // one.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool a_number = all_digits(a);
    bool b_number = all_digits(b);
    if (a_number && b_number) {
        // Without leading zeros the longer number is the larger, and equal lengths compare as
        // text: "9" is below "10" because 1 < 2. Nothing is converted, so identifiers too long for
        // 64 bits still rank correctly.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const {
    if (auto c = major <=> other.major; c != 0) return c;
    if (auto c = minor <=> other.minor; c != 0) return c;
    if (auto c = patch <=> other.patch; c != 0) return c;
    // A release ranks above any of its pre-releases.
    if (prerelease.empty() || other.prerelease.empty()) return other.prerelease.size() <=> prerelease.size();
    for (std::size_t i = 0; i < prerelease.size() && i < other.prerelease.size(); ++i)
        if (auto c = compare_identifier(prerelease[i], other.prerelease[i]); c != 0) return c;
    // The shared identifiers are all equal here, so the longer list ranks higher: "alpha" is below
    // "alpha.1".
    return prerelease.size() <=> other.prerelease.size();
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    // Build metadata may hold hyphens, so it has to go before the search for "-"; the hyphen in
    // "1.0.0+a-b" would otherwise start a pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.'))
            if (part.empty()) return std::nullopt;
        text = text.substr(0, plus);
    }
    SemanticVersion version;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            if (!valid_identifier(part)) return std::nullopt;
            version.prerelease.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = parse_number(core[0]);
    auto minor = parse_number(core[1]);
    auto patch = parse_number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

}  // namespace tavelo::shell
