/*
 * Reads the model's vocabulary, picks tokens from logits and tidies white space in decoded text.
 * The vocabulary becomes a table indexed by token id, with block characters already turned into
 * spaces; pick_token() returns an index in that same id range. clean_decoded_spaces() then
 * decides, by the character that follows, which white space stays. The functions share no state.
 */
#include "parakeet_engine/decoded_text.h"

#include "util/text.h"

#include <unicode/uchar.h>

#include <fmt/format.h>
#include <algorithm>
#include <charconv>
#include <optional>

using tavelo::util::make_error;
using tavelo::util::Result;
namespace text = tavelo::util::text;

namespace tavelo::parakeet_engine {
namespace {

constexpr std::string_view kLowerOneEighthBlock = "\u2581";

// Trailing Unicode white space off one line.
std::string_view trim_end(std::string_view line) {
    // Each pass steps back over UTF-8 continuation bytes to the start of the last character, so a
    // multi-byte space such as U+3000 goes as a whole. A tail that does not decode to exactly one
    // character ends the trimming.
    while (!line.empty()) {
        std::size_t start = line.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
        auto cps = text::code_points(line.substr(start));
        if (cps.size() != 1 || !text::is_unicode_whitespace(cps[0])) break;
        line.remove_suffix(line.size() - start);
    }
    return line;
}

// An unsigned decimal with an optional leading "+", digits only.
std::optional<std::uint64_t> read_id(std::string_view piece) {
    // from_chars takes no plus sign, so one is dropped first: "+12" reads as 12, while "++1",
    // "12a" and a number too large for 64 bits give nothing.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

std::string replace_block(std::string_view token) {
    std::string out;
    out.reserve(token.size());
    for (std::size_t i = 0; i < token.size();) {
        if (token.substr(i, kLowerOneEighthBlock.size()) == kLowerOneEighthBlock) {
            out.push_back(' ');
            i += kLowerOneEighthBlock.size();
        } else {
            out.push_back(token[i++]);
        }
    }
    return out;
}

// Word characters as Unicode regular expressions define them.
bool is_word_char(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || u_hasBinaryProperty(cp, UCHAR_JOIN_CONTROL)) return true;
    switch (u_charType(cp)) {
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_DECIMAL_DIGIT_NUMBER:
        case U_CONNECTOR_PUNCTUATION: return true;
        default: return false;
    }
}

}  // namespace

// Works in two passes: the first collects token and id pairs and the largest id, the second fills
// a table of that size. The collected tokens are views into `content`, which must stay alive until
// the call returns.
Result<Vocabulary> parse_vocabulary(std::string_view content) {
    struct Line {
        std::string_view token;
        std::uint64_t id;
    };
    std::vector<Line> lines;
    std::optional<std::uint64_t> blank;
    std::uint64_t largest = 0;

    while (!content.empty()) {
        std::size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_end(line);

        // The token ends at the first space and the id at the next one, so "the 12 x" reads as
        // token "the" with id 12.
        std::size_t space = line.find(' ');
        if (space == std::string_view::npos) continue;
        std::string_view token = line.substr(0, space);
        std::string_view rest = line.substr(space + 1);
        auto id = read_id(rest.substr(0, rest.find(' ')));
        if (!id) continue;
        // Ends the whole parse instead of skipping the line. It bounds the table's size and keeps
        // the blank's id within int32_t.
        if (*id > kMaxVocabularyId)
            return make_error(fmt::format("Vocabulary id {} is over the limit of {}", *id, kMaxVocabularyId));
        if (token == "<blk>") blank = *id;
        largest = std::max(largest, *id);
        lines.push_back({token, *id});
    }

    Vocabulary vocab;
    vocab.tokens.assign(static_cast<std::size_t>(largest) + 1, std::string());
    // When an id occurs twice, the later line wins.
    for (const auto& line : lines)
        vocab.tokens[static_cast<std::size_t>(line.id)] = replace_block(line.token);
    if (!blank) return make_error("Missing <blk> token in vocabulary");
    vocab.blank_idx = static_cast<std::int32_t>(*blank);
    return vocab;
}

std::string clean_decoded_spaces(std::string_view text_in) {
    auto cps = text::code_points(text_in);
    std::string out;
    out.reserve(text_in.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        if (!text::is_unicode_whitespace(cps[i])) {
            text::append_utf8(out, cps[i]);
            continue;
        }
        // Only the very first character counts as leading. In "a  b" the first space is followed
        // by a space and goes, the second by a letter and stays, giving "a b"; "hi ," becomes
        // "hi,".
        if (i == 0) continue;
        if (i + 1 < cps.size() && is_word_char(cps[i + 1])) out.push_back(' ');
    }
    return out;
}

std::int32_t pick_token(const float* logits, std::size_t count, std::size_t vocab_size, std::int32_t blank) {
    const std::size_t k = std::min(count, vocab_size);
    if (k == 0) return blank;
    std::size_t best = 0;
    // The `>=` makes a later equal value win: {1, 3, 3} gives index 2.
    for (std::size_t i = 1; i < k; ++i)
        if (logits[i] >= logits[best]) best = i;
    return static_cast<std::int32_t>(best);
}

}  // namespace tavelo::parakeet_engine
