/*
 * Drops transcribed text that looks invented and thins out repeats in the rest. Two tests on the
 * whole text come first, for known phrases and for too few distinct characters. What passes is
 * split into words, freed of repeated words and then of repeated phrases, and dropped after all if
 * too few distinct words remain.
 */
#include "whisper_engine/hallucination_filter.h"

#include "whisper_engine/text_utils.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_set>
#include <vector>

namespace tavelo::whisper_engine {
namespace {

// Entries have to be lower case, since they are searched in the lower-cased text; one found
// anywhere empties the whole text, even a long one.
constexpr std::array<std::string_view, 9> kHallucinationPhrases = {
    "thank you for watching",
    "thanks for watching",
    "like and subscribe",
    "music playing",
    "applause",
    "laughter",
    "um um um",
    "uh uh uh",
    "ah ah ah",
};
constexpr std::size_t kLowVarietyMinBytes = 11;
constexpr std::size_t kLowVarietyMaxDistinct = 3;
constexpr std::size_t kMaxPhraseWords = 5;
constexpr float kMaxRepeatRatio = 0.7f;

using Words = std::vector<std::string_view>;

// The comparison is exact: "a a a b" becomes "a b", while "The the" stays.
Words collapse_runs(const Words& words) {
    Words out;
    for (auto word : words) {
        if (out.empty() || out.back() != word) out.push_back(word);
    }
    return out;
}

// One left-to-right pass; the copy that stays is not compared again, so three copies leave two.
Words remove_phrase_repeats(const Words& words) {
    // Two copies of the shortest phrase, two words, need at least four words.
    if (words.size() <= 3) return words;
    Words out;
    std::size_t k = 0;
    while (k < words.size()) {
        std::size_t remaining = words.size() - k;
        std::size_t longest = std::min(remaining / 2, kMaxPhraseWords);
        bool matched = false;
        // Shorter phrases are tried first. For "a b a b c" the length 2 matches, "a b" is kept
        // once, the position moves on by 4 and "c" follows.
        for (std::size_t p = 2; p <= longest; ++p) {
            if (std::equal(words.begin() + k, words.begin() + k + p, words.begin() + k + p)) {
                out.insert(out.end(), words.begin() + k, words.begin() + k + p);
                k += 2 * p;
                matched = true;
                break;
            }
        }
        if (!matched) out.push_back(words[k++]);
    }
    return out;
}

std::string join(const Words& words) {
    std::string out;
    for (auto word : words) {
        if (!out.empty()) out += ' ';
        out.append(word);
    }
    return out;
}

}  // namespace

std::string clean_repetitive_text(std::string_view text) {
    if (text.empty()) return {};

    const std::string lower = to_lower_unicode(text);
    for (auto phrase : kHallucinationPhrases) {
        if (lower.find(phrase) != std::string::npos) return {};
    }

    // The length counts bytes and the variety counts code points, spaces included. "ha ha ha ha"
    // has 11 bytes and three distinct characters, so it is emptied.
    if (text.size() >= kLowVarietyMinBytes) {
        auto points = code_points(text);
        std::set<char32_t> distinct(points.begin(), points.end());
        if (distinct.size() <= kLowVarietyMaxDistinct) return {};
    }

    const Words words = split_unicode_whitespace(text);
    // One or two words come back exactly as given, so "no no" stays; longer texts are rejoined
    // with single spaces.
    if (words.size() <= 2) return std::string(text);

    // Runs go first because they can hide a phrase: "go go on go on" becomes "go on go on" and
    // then "go on", while the other order would leave "go go on".
    std::string result = join(remove_phrase_repeats(collapse_runs(words)));

    const Words final_words = split_unicode_whitespace(result);
    if (final_words.size() > 3) {
        std::unordered_set<std::string> distinct;
        // Case is ignored here, unlike in the removal of repeats. Ten words with two distinct ones
        // give 0.8 and are dropped; with three distinct ones they give 0.7, which is not above the
        // limit.
        for (auto word : final_words) distinct.insert(to_lower_unicode(word));
        const float repeats = static_cast<float>(final_words.size() - distinct.size());
        if (repeats / static_cast<float>(final_words.size()) > kMaxRepeatRatio) return {};
    }
    return result;
}

}  // namespace tavelo::whisper_engine
