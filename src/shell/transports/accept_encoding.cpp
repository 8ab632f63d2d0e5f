/*
 * Decides from an Accept-Encoding header whether a Brotli body may be sent. `accepts_brotli` walks
 * the comma-separated codings to the first "br" and lets `refused` read its parameters; the views
 * point into the caller's text and nothing is copied.
 */
#include "shell/transports/accept_encoding.h"

#include <algorithm>
#include <cctype>

namespace tavelo::shell {
namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Compares ASCII names without regard to case, lengths included, so "br" does not match "brotli".
// The casts matter because `tolower` is undefined for negative values.
bool same_letters(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// A q-value of zero ("0", "0.", "0.000") refuses the coding.
bool refused(std::string_view parameters) {
    while (!parameters.empty()) {
        auto end = parameters.find(';');
        auto parameter = trimmed(parameters.substr(0, end));
        parameters = end == std::string_view::npos ? std::string_view{} : parameters.substr(end + 1);
        auto equals = parameter.find('=');
        if (equals == std::string_view::npos || !same_letters(trimmed(parameter.substr(0, equals)), "q"))
            continue;
        auto value = trimmed(parameter.substr(equals + 1));
        // The first q decides. "0.000" holds nothing but zeros and dots and refuses; "0.5" has a 5
        // and does not, nor does an empty value.
        return !value.empty() && value.front() == '0' &&
               value.find_first_not_of("0.") == std::string_view::npos;
    }
    return false;
}

}  // namespace

bool accepts_brotli(std::string_view accept_encoding) {
    while (!accept_encoding.empty()) {
        auto end = accept_encoding.find(',');
        auto coding = accept_encoding.substr(0, end);
        accept_encoding =
            end == std::string_view::npos ? std::string_view{} : accept_encoding.substr(end + 1);
        auto semicolon = coding.find(';');
        // For "gzip, br;q=0.5" the first round skips gzip and the second finds "br" with the
        // parameters "q=0.5", so the answer is true. A "*" does not count as "br".
        if (!same_letters(trimmed(coding.substr(0, semicolon)), "br")) continue;
        return semicolon == std::string_view::npos || !refused(coding.substr(semicolon + 1));
    }
    return false;
}

}  // namespace tavelo::shell
