#pragma once

// Unicode text tests for the store: full lower-casing (ICU, root locale) of UTF-8 text for the literal
// case-insensitive search.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct UCaseMap;

namespace tavelo::database {

class LowerCaser {
public:
    LowerCaser();
    ~LowerCaser();
    LowerCaser(const LowerCaser&) = delete;
    LowerCaser& operator=(const LowerCaser&) = delete;

    // Lower-cases `text` into `buffer` (reused between calls) and returns a view of it. ASCII and most
    // two-byte text take table paths; anything else goes through ICU. Invalid UTF-8 is passed through byte
    // for byte.
    std::string_view lower(std::string_view text, std::string& buffer) const;

private:
    UCaseMap* map_;
    const std::vector<std::uint16_t>* two_byte_;  // lower case of two-byte characters, built once
};

// A necessary condition for `lower(text)` to contain a folded query, checked on the raw text without
// lower-casing it: the text must contain some spelling of the query's first two characters (every
// character whose lower case is that character). Most texts fail it, so few are lower-cased at all.
class QueryPrefilter {
public:
    explicit QueryPrefilter(std::string_view folded_query);
    ~QueryPrefilter();
    QueryPrefilter(const QueryPrefilter&) = delete;
    QueryPrefilter& operator=(const QueryPrefilter&) = delete;

    bool may_match(std::string_view text) const;

private:
    struct Spelling;  // one spelling of the query's start and the bytes compared first
    std::vector<Spelling> spellings_;
};

}  // namespace tavelo::database
