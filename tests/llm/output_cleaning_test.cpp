/*
 * Pins down how a model's answer is cleaned for display as Markdown, and how UTF-8 text is cut and
 * checked. The cleaning cases sit in one table of input and exact expected output, many of them
 * inputs that must come back unchanged. The text helpers are tried at the byte counts where a
 * character would be split.
 */
#include "llm/output_cleaning.h"
#include "llm/text_utils.h"

#include <gtest/gtest.h>

namespace tavelo::llm {
namespace {

TEST(OutputCleaning, CaseTable) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // Long enough that a matcher recursing once per character could run out of stack.
    const std::string long_reasoning = "<think>" + std::string(200000, 'x') + "</think>answer";
    // Reasoning goes first, then blanks at the ends, then a fence around the whole remainder:
    // "<think>r</think>\n```markdown\nZ\n```" loses the block, then the newline, and only then
    // begins with a fence. The blanks include U+00A0 and U+3000, so trimming by ASCII spaces alone
    // would fail.
    const Case cases[] = {
        {"only reasoning", "<think>hmm\nlong</think>", ""},
        {"only blanks", " \n\t\u00a0\u3000", ""},
        {"two blocks joined as they stood", "<think>a</think> first <thinking>b\n</thinking>second ",
         "first second"},
        {"short opening closed by long form", "<think>x</thinking>kept", "kept"},
        {"long opening closed by short form", "<thinking>x</think>kept", "kept"},
        {"nearest closing tag wins", "<think>a</think>mid<think>b</think>end", "midend"},
        {"unclosed block stays", "<think>never closed", "<think>never closed"},
        {"upper-case tags stay", "<THINK>x</THINK>y", "<THINK>x</THINK>y"},
        {"near-miss tag stays", "<thinker>x</think>y", "<thinker>x</think>y"},
        {"markdown fence unwrapped", "```markdown\n- a\n- b\n```", "- a\n- b"},
        {"plain fence unwrapped and trimmed", "  ```\n  text \n```  ", "text"},
        {"json fence kept", "```json\n{\"a\":1}\n```", "```json\n{\"a\":1}\n```"},
        {"CRLF fence kept", "```\r\ntext\r\n```", "```\r\ntext\r\n```"},
        {"text after closing fence kept", "```markdown\nA\n```\nmore", "```markdown\nA\n```\nmore"},
        {"fence line in the middle: outermost removed", "```\nA\n```\nB\n```", "A\n```\nB"},
        {"empty plain fence", "```\n```", ""},
        {"lone opening fence kept", "```markdown\n", "```markdown"},
        {"fenced answer inside reasoning removed", "<think>```\nX\n```</think>Y", "Y"},
        {"reasoning then fence", "<think>r</think>\n```markdown\nZ\n```", "Z"},
        {"long reasoning does not overflow", long_reasoning, "answer"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_llm_markdown_output(c.input), c.expected) << c.name;
}

TEST(TextUtils, TruncateNeverSplitsACharacter) {
    const std::string cyrillic = [] {
        std::string s;
        for (int i = 0; i < 300; ++i) s += "ж";  // two bytes each
        return s;
    }();
    EXPECT_EQ(truncate_utf8(cyrillic, 500).size(), 500u);
    // The leading "a" makes every two-byte letter start at an odd offset: 1 + 2 · 249 = 499 bytes
    // fit, and byte 500 would be half a letter.
    EXPECT_EQ(truncate_utf8("a" + cyrillic, 500).size(), 499u);
    EXPECT_EQ(truncate_utf8("ab", 500), "ab");
    // The sign takes three bytes, so a limit of two leaves nothing.
    EXPECT_EQ(truncate_utf8("€", 2), "");
}

TEST(TextUtils, ValidUtf8) {
    // One character each of one, two, three and four bytes, the four lengths UTF-8 has.
    EXPECT_TRUE(is_valid_utf8("plain ж € 𝄞"));
    EXPECT_FALSE(is_valid_utf8("\xff"));
    EXPECT_FALSE(is_valid_utf8("\xc3"));          // cut short
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
}

}  // namespace
}  // namespace tavelo::llm
