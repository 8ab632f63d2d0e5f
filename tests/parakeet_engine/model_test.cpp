// The model on the generated set: vocabulary, greedy decoding and the text rule.
#include "parakeet_engine/decoded_text.h"
#include "parakeet_engine/parakeet_model.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <fstream>

namespace tavelo::parakeet_engine {
namespace {

using namespace testing;

struct VocabCase {
    const char* name;
    std::string content;
    std::size_t size;  // 0: an error is expected
    int blank;
    std::map<std::size_t, std::string> entries;
    std::string error;
};

TEST(ParakeetVocabulary, Cases) {
    const std::vector<VocabCase> cases = {
        {"blank holds the largest id",
         "a 0\n<blk> 1024\n",
         1025,
         1024,
         {{0, "a"}, {1, ""}, {1024, "<blk>"}},
         ""},
        {"U+2581 becomes a space", "\u2581the 5\n<blk> 6", 7, 6, {{5, " the"}}, ""},
        {"bad lines are skipped, + and CRLF read",
         "x y\nnospace\n\u2581a +7\r\nb 2 extra\n<blk> 3\n",
         8,
         3,
         {{7, " a"}, {2, "b"}},
         ""},
        {"a later line overwrites an id", "a 1\nb 1\n<blk> 0\n", 2, 0, {{1, "b"}}, ""},
        {"empty file", "", 0, 0, {}, "Missing <blk> token in vocabulary"},
        {"id over the bound",
         "a 1000001\n<blk> 0\n",
         0,
         0,
         {},
         "Vocabulary id 1000001 is over the limit of 1000000"},
        {"overflowing id is skipped", "a 99999999999999999999999\n<blk> 0\n", 1, 0, {}, ""},
    };
    for (const auto& c : cases) {
        auto vocab = parse_vocabulary(c.content);
        if (c.size == 0) {
            ASSERT_FALSE(vocab) << c.name;
            EXPECT_EQ(vocab.error(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(vocab) << c.name << ": " << vocab.error();
        EXPECT_EQ(vocab->tokens.size(), c.size) << c.name;
        EXPECT_EQ(vocab->blank_idx, c.blank) << c.name;
        for (const auto& [id, text] : c.entries) EXPECT_EQ(vocab->tokens[id], text) << c.name << " id " << id;
    }
}

TEST(ParakeetText, SpaceRule) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" Hello, world.", "Hello, world."},
        {"a  b", "a b"},
        {" I can't", "I can't"},
        {"x \u00e9t\u00e9", "x \u00e9t\u00e9"},  // a Unicode letter is a word character
        {"end \u3000", "end"},                   // U+3000 is white space
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(clean_decoded_spaces(in), out) << in;
}

struct DecodeCase {
    const char* name;
    std::vector<Frame> frames;
    std::string text;
    std::vector<std::string> tokens;
    std::vector<float> timestamps;
};

std::vector<Frame> silent_then(std::size_t silent, Frame last) {
    std::vector<Frame> frames(silent);
    frames.push_back(std::move(last));
    return frames;
}

// Scripted frames, ties among tokens and with the blank, the emission cap.
std::vector<DecodeCase> decode_cases() {
    std::vector<std::string> alternating;
    std::vector<float> at_zero(10, 0.0f);
    for (int i = 0; i < 10; ++i) alternating.push_back(i % 2 == 0 ? "t" : " hello");
    const std::vector<DecodeCase> cases = {
        {"one token per frame",
         {{{1, 2.0f}}, {{3, 2.0f}}, {{2, 2.0f}}, {}},
         "hello, world",
         {" hello", ",", " world"},
         {0.0f, 0.08f, 0.16f}},
        {"I can't",
         {{{6, 2.0f}}, {{7, 2.0f}}, {{4, 2.0f}}, {{5, 2.0f}}},
         "I can't",
         {" I", " can", "'", "t"},
         {0.0f, 0.08f, 0.16f, 0.24f}},
        // Tokens 1 and 5 tie: the higher goes first, then they alternate until the cap moves on.
        {"tie and emission cap",
         {{{1, 2.0f}, {5, 2.0f}}, {{2, 2.0f}}},
         "t hellot hellot hellot hellot hello world",
         [&] {
             auto t = alternating;
             t.push_back(" world");
             return t;
         }(),
         [&] {
             std::vector<float> s(at_zero.size() + 1, 0.0f);
             s.back() = 0.08f;
             return s;
         }()},
        {"a tie with the blank goes to the blank", {{{2, 1.0f}}}, "", {}, {}},
        {"no tokens", std::vector<Frame>(4), "", {}, {}},
        {"frame 25 is 2.0 s", silent_then(25, {{2, 3.0f}}), "world", {" world"}, {2.0f}},
        {"no audio", {}, "", {}, {}},
    };
    return cases;
}

TEST(ParakeetModel, GreedyDecodeOnTheGeneratedModel) {
    auto model = ParakeetModel::create(tiny_model(), true);
    ASSERT_TRUE(model) << model.error();
    EXPECT_EQ((*model)->vocab_size(), kVocab);
    EXPECT_EQ((*model)->blank_idx(), kBlank);
    for (const auto& c : decode_cases()) {
        auto result = (*model)->transcribe_samples(audio_of(c.frames));
        ASSERT_TRUE(result) << c.name << ": " << result.error();
        EXPECT_EQ(result->text, c.text) << c.name;
        EXPECT_EQ(result->tokens, c.tokens) << c.name;
        EXPECT_EQ(result->timestamps, c.timestamps) << c.name;
    }
}

// Sessions run sequentially; the runtime's parallel mode must give the very same tokens, times and text.
TEST(ParakeetModel, SequentialAndParallelExecutionDecodeAlike) {
    auto sequential = ParakeetModel::create(tiny_model(), true);
    auto parallel = ParakeetModel::create(tiny_model(), true, onnx::ExecutionMode::Parallel);
    ASSERT_TRUE(sequential) << sequential.error();
    ASSERT_TRUE(parallel) << parallel.error();
    auto inputs = decode_cases();
    // And a longer run with every kind of frame: a token, two tied tokens, a tie with the blank, silence.
    std::vector<Frame> mixed;
    for (int t = 0; t < 16; ++t) {
        const int token = 1 + t % 14;
        const Frame kinds[] = {
            {{token, 2.0f}}, {{token, 2.0f}, {1 + (t + 3) % 14, 2.0f}}, {{token, 1.0f}}, {}};
        mixed.push_back(kinds[t % 4]);
    }
    inputs.push_back({"mixed", mixed, "", {}, {}});
    for (const auto& c : inputs) {
        const auto audio = audio_of(c.frames);
        auto a = (*sequential)->transcribe_samples(audio);
        auto b = (*parallel)->transcribe_samples(audio);
        ASSERT_TRUE(a && b) << c.name;
        EXPECT_EQ(a->text, b->text) << c.name;
        EXPECT_EQ(a->tokens, b->tokens) << c.name;
        ASSERT_EQ(a->timestamps.size(), b->timestamps.size()) << c.name;
        for (std::size_t i = 0; i < a->timestamps.size(); ++i)
            EXPECT_EQ(std::bit_cast<std::uint32_t>(a->timestamps[i]),
                      std::bit_cast<std::uint32_t>(b->timestamps[i]))
                << c.name << " token " << i;
    }
}

TEST(ParakeetModel, BatchItemsDecodeIndependently) {
    auto model = ParakeetModel::create(tiny_model(), true);
    ASSERT_TRUE(model) << model.error();
    auto first = audio_of({{{1, 2.0f}}, {{2, 2.0f}}});
    auto second = audio_of({{{6, 2.0f}}, {}});
    std::vector<float> both = first;
    both.insert(both.end(), second.begin(), second.end());
    auto results = (*model)->recognize_batch(both, 2, {2560, 1280});  // the second item's last frame is cut
    ASSERT_TRUE(results) << results.error();
    ASSERT_EQ(results->size(), 2u);
    EXPECT_EQ((*results)[0].text, "hello world");
    EXPECT_EQ((*results)[1].text, "I");
}

TEST(ParakeetModel, FilesAndFallbacks) {
    TempDir dir;
    // Quantized asked, only the full-precision encoder present: that one loads.
    install_model(dir.path());
    std::filesystem::rename(dir / "encoder-model.int8.onnx", dir / "encoder-model.onnx");
    auto fallback = ParakeetModel::create(dir.path(), true);
    ASSERT_TRUE(fallback) << fallback.error();
    auto text = (*fallback)->transcribe_samples(audio_of({{{2, 2.0f}}}));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, "world");

    // Full precision asked: the int8 decoder is not taken. A file that is not there is no broken model.
    auto absent = ParakeetModel::create(dir.path(), false);
    EXPECT_TRUE(absent.error().starts_with("ORT error: ")) << absent.error();
    EXPECT_NE(absent.error_kind(), util::ErrorKind::InvalidFile);

    // The cause follows the model's words; files that do not read as a model say so by their kind.
    TempDir broken;
    install_model(broken.path(), {"vocab.txt"});
    auto no_vocab = ParakeetModel::create(broken.path(), true);
    EXPECT_EQ(no_vocab.error(), "I/O error: cannot open vocab.txt");
    EXPECT_EQ(no_vocab.error_kind(), util::ErrorKind::Other);
    for (const char* vocabulary : {"a 0\nb 2000000\n<blk> 1\n", ""}) {
        std::ofstream(broken / "vocab.txt", std::ios::trunc) << vocabulary;
        auto bad = ParakeetModel::create(broken.path(), true);
        EXPECT_TRUE(bad.error().starts_with("I/O error: ")) << bad.error();
        EXPECT_EQ(bad.error_kind(), util::ErrorKind::InvalidFile);
    }
    std::ofstream(broken / "nemo128.onnx", std::ios::trunc) << "not a model";
    auto not_a_model = ParakeetModel::create(broken.path(), true);
    EXPECT_TRUE(not_a_model.error().starts_with("ORT error: ")) << not_a_model.error();
    EXPECT_EQ(not_a_model.error_kind(), util::ErrorKind::InvalidFile);
}

}  // namespace
}  // namespace tavelo::parakeet_engine
