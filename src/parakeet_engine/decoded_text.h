#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tavelo::parakeet_engine {

// Ids above this are refused: the table is sized by the largest id in the file.
inline constexpr std::uint64_t kMaxVocabularyId = 1'000'000;

struct Vocabulary {
    std::vector<std::string> tokens;  // by id; ids missing from the file hold ""
    std::int32_t blank_idx = 0;       // id of "<blk>"
};

// Reads "token id" lines; lines that do not read are skipped. U+2581 becomes a space.
// Fails with "Missing <blk> token in vocabulary", or on an id over kMaxVocabularyId.
util::Result<Vocabulary> parse_vocabulary(std::string_view content);

// The decoder's space rule: a leading white-space character goes, one followed by a word character
// becomes " ", every other one goes (Unicode classes).
std::string clean_decoded_spaces(std::string_view text);

// The greedy choice among the first `vocab_size` logits (duration logits after them are ignored):
// the largest value, the highest index among equal ones; no logits count as the blank.
std::int32_t pick_token(const float* logits, std::size_t count, std::size_t vocab_size, std::int32_t blank);

}  // namespace tavelo::parakeet_engine
