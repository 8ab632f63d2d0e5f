/*
 * Checks the text side of the engine without a model or audio: the filter for repeated or invented
 * phrases, segment confidence and joining, UTF-8 repair, quoting, and the written forms of
 * ModelStatus. Inputs and results are compared exactly, so spacing, letter case and escapes are
 * part of what is fixed here.
 */
#include "whisper_engine/model_status.h"
#include "whisper_engine/segment_text.h"
#include "whisper_engine/text_utils.h"
#include "whisper_engine/whisper_engine.h"

#include <gtest/gtest.h>

namespace tavelo::whisper_engine {
namespace {

TEST(HallucinationFilter, CasesOfEachRule) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // An empty expected text means the whole input is thrown away. The repeat ratio ignores case
    // but collapsing does not: "go Go go GO" has one distinct word in four and is dropped, while
    // adding "stop" gives two in five, and the text stays whole because no neighbours are
    // identical. A repeated pair is collapsed once, so three times "go on" leaves two.
    const std::vector<Case> cases = {
        {"", ""},
        {"Thanks for watching!", ""},
        {"APPLAUSE", ""},
        {"So, thank you for watching the demo", ""},
        {"[Music playing]", ""},
        {"aaaaaaaaaaa", ""},           // 11 bytes, one distinct character
        {"aaaaaaaaaa", "aaaaaaaaaa"},  // 10 bytes, one word
        {"ha ha ha ha", ""},           // h, a and space
        {"a b a b a b", ""},
        {"  hello   world  ", "  hello   world  "},  // two words: kept with its spacing
        {"hello   big   world", "hello big world"},
        {"the the cat sat", "the cat sat"},
        {"Yes yes yes yes no", "Yes yes no"},
        {"I think I think we should go", "I think we should go"},
        {"go on go on go on", "go on go on"},
        {"go Go go GO", ""},
        {"go Go go GO stop", "go Go go GO stop"},
        {"Привет привет как дела", "Привет привет как дела"},
        {"ПРИВЕТ Привет пРИВЕТ привет", ""},                 // Unicode lower-casing for the repeat ratio
        {"one\u00A0two\u2003three three", "one two three"},  // Unicode white space separates words
        {"we we we we we", ""},                              // 14 bytes: w, e and space
        {"we we we we go now", "we go now"},
        {"it is it is fine today", "it is fine today"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WhisperEngine::clean_repetitive_text(c.input), c.expected) << "input: '" << c.input << "'";
    }
}

TEST(SegmentText, ConfidenceAndJoining) {
    // The values fit 0.1 plus 0.01 per character, capped at 1.0: 13 give 0.23, and 250 together
    // with an empty segment give (1.0 + 0.1) / 2 = 0.55. An empty list yields 0 instead of
    // dividing by zero.
    EXPECT_FLOAT_EQ(mean_segment_confidence(std::vector<std::string>{std::string(13, 'x')}), 0.23f);
    EXPECT_FLOAT_EQ(mean_segment_confidence(std::vector<std::string>{std::string(250, 'x'), ""}), 0.55f);
    EXPECT_FLOAT_EQ(mean_segment_confidence(std::vector<std::string>{}), 0.0f);

    // Segments are trimmed, including the ideographic space U+3000, and joined by one space; a
    // blank segment adds no second space.
    EXPECT_EQ(join_segments(std::vector<std::string>{" Hello.", "   ", " world ", "\u3000again"}),
              "Hello. world again");
    EXPECT_EQ(join_segments(std::vector<std::string>{}), "");
}

TEST(TextUtils, LossyUtf8AndDebugQuoting) {
    EXPECT_EQ(to_valid_utf8("ok"), "ok");
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xFF escape. The bad byte becomes U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(to_valid_utf8("a\xFF"
                            "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(to_valid_utf8("\xE2\x82"), "\xEF\xBF\xBD");  // truncated sequence: one replacement
    EXPECT_EQ(to_valid_utf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(debug_quoted(std::string("\0\0\0\0", 4)), "\"\\0\\0\\0\\0\"");
    // Control characters without a short escape are written as hex in braces, without leading
    // zeros.
    EXPECT_EQ(debug_quoted("a\"b\\\x01"), "\"a\\\"b\\\\\\u{1}\"");
}

TEST(ModelStatus, JsonAndDebugForms) {
    // A status without data is a bare JSON string; one with data is an object whose single key is
    // the status name.
    EXPECT_EQ(to_json(ModelStatus::available()).dump(), "\"Available\"");
    EXPECT_EQ(to_json(ModelStatus::missing()).dump(), "\"Missing\"");
    EXPECT_EQ(to_json(ModelStatus::downloading(40)).dump(), R"({"Downloading":{"progress":40}})");
    EXPECT_EQ(to_json(ModelStatus::error("disk full")).dump(), R"({"Error":"disk full"})");
    EXPECT_EQ(to_json(ModelStatus::corrupted(1024, 2048)).dump(),
              R"({"Corrupted":{"file_size":1024,"expected_min_size":2048}})");

    EXPECT_EQ(debug_string(ModelStatus::available()), "Available");
    EXPECT_EQ(debug_string(ModelStatus::downloading(40)), "Downloading { progress: 40 }");
    // The message is quoted and escaped, so quotes inside it cannot be mistaken for its end.
    EXPECT_EQ(debug_string(ModelStatus::error("bad \"x\"")), "Error(\"bad \\\"x\\\"\")");
    EXPECT_EQ(debug_string(ModelStatus::corrupted(1024, 2048)),
              "Corrupted { file_size: 1024, expected_min_size: 2048 }");
}

}  // namespace
}  // namespace tavelo::whisper_engine
