#pragma once

// Unicode text tests for the store: full lower-casing (ICU, root locale) of UTF-8 text for the literal
// case-insensitive search.

#include <cstddef>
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
    friend class FoldedFinder;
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
    // The first byte position at or after `from` where a spelling may start (two of its bytes agree with
    // one), or npos; every position where one starts is among them. Needs a spelling.
    std::size_t next(std::string_view text, std::size_t from) const;
    bool empty() const { return spellings_.empty(); }

private:
    struct Spelling;  // one spelling of the query's start
    struct Probe;     // the bytes compared first, for the spellings that put them at the same offsets
    bool spelled_at(std::string_view text, std::size_t pos) const;
    std::vector<Spelling> spellings_;
    std::vector<Probe> probes_;
    std::size_t last_ = 0;  // the largest offset a probe compares
};

// What `lower(text).find(lower(query))` answers, mostly without lower-casing the text: the prefilter's
// places are compared by lower-casing only the characters compared, and the position holds as long as the
// text before it is ASCII and table-mapped two-byte letters (lower-casing keeps their lengths). Anything
// else (a character whose lower case has another length, capital sigma, bytes that are not UTF-8) met on
// the way sends the text through `LowerCaser::lower` whole.
class FoldedFinder {
public:
    explicit FoldedFinder(std::string_view query);
    FoldedFinder(const FoldedFinder&) = delete;
    FoldedFinder& operator=(const FoldedFinder&) = delete;

    // The byte position of the first match in the lower-cased text, or npos.
    std::size_t find(std::string_view text);

private:
    enum class Verdict { match, differ, unsure };
    Verdict compare_at(std::string_view text, std::size_t pos) const;
    bool keeps_positions(std::string_view text, std::size_t end) const;

    LowerCaser lower_;
    std::string folded_query_;
    QueryPrefilter prefilter_;
    std::string buffer_;
};

}  // namespace tavelo::database
