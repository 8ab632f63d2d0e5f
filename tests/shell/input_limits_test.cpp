#include "core/app_handle.h"
#include "core/commands/command_registry.h"
#include "core/commands/dispatcher.h"
#include "tests/support/command_harness.h"
#include "tests/support/wide_json.h"
#include "util/json_limits.h"
#include "util/json_text.h"
#include "util/json_tree.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::testing::wide_json;
using tavelo::util::Json;
using tavelo::util::json_nests_deeper_than;
using tavelo::util::kMaxRequestBytes;
using tavelo::util::kMaxRequestValues;
using tavelo::util::parse_json_bounded;
using tavelo::util::parse_json_linear;
using tavelo::util::read_json_bounded;
using tavelo::util::read_json_linear;
using tavelo::util::read_request_id;
using tavelo::util::RepeatedKeys;
using tavelo::util::reply_text;
using tavelo::util::request_refusal;
using tavelo::util::Result;

namespace tavelo {
namespace {

std::string nested(std::size_t depth, std::string_view inner = "1") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JsonLimits, DepthIsCountedOutsideStringsOnly) {
    EXPECT_FALSE(json_nests_deeper_than(nested(512)));
    EXPECT_TRUE(json_nests_deeper_than(nested(513)));
    EXPECT_TRUE(json_nests_deeper_than(std::string(100000, '{')));  // unterminated still counts
    // Brackets inside strings, escaped quotes included, are text.
    std::string in_text = "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]";
    EXPECT_FALSE(json_nests_deeper_than(in_text));
    EXPECT_TRUE(parse_json_bounded(nested(600)).is_discarded());
    EXPECT_EQ(parse_json_bounded(nested(3)), Json::parse("[[[1]]]"));
    EXPECT_TRUE(parse_json_bounded(std::string(20, ' ') + "1", 10).is_discarded());
}

TEST(JsonLimits, AnObjectOverTheMembersBoundIsTooLargeAndArraysOnlyByTheirBytes) {
    struct Case {
        std::string text;
        std::optional<std::string_view> refusal;
    };
    const std::vector<Case> cases = {
        {wide_json('{', 200'000), std::nullopt},
        {wide_json('{', 200'001), "Request too large"},
        {wide_json('{', 1'000'000), "Request too large"},
        {wide_json('[', 1'000'000), std::nullopt},
        {"{\"audioData\":" + wide_json('[', 5 * 60 * 16'000, "-0.123456") + "}",
         std::nullopt},  // 5 min at 16 kHz
        // Each object is bounded on its own: many within it, side by side or nested, are read.
        {wide_json('[', 1000, wide_json('{', 1000)), std::nullopt},
        {wide_json('{', 10, wide_json('[', 100'000)), std::nullopt},
        {wide_json('[', 2, wide_json('{', 200'001)), "Request too large"},
        // Members of an inner object or array are not the outer object's.
        {"{\"a\":" + wide_json('{', 150'000) + ",\"b\":" + wide_json('[', 150'000) + "}", std::nullopt},
        // Commas inside strings are text.
        {"{\"a\":\"" + std::string(300'000, ',') + "\"}", std::nullopt},
        {nested(513), "Request too deeply nested"},
        {std::string(kMaxRequestBytes + 1, ' '), "Request too large"},
    };
    for (const auto& c : cases) EXPECT_EQ(request_refusal(c.text), c.refusal) << c.text.substr(0, 60);
}

// Every value counts, in arrays and objects alike, wherever it nests; a large tree of small values is
// refused as a wide object is.
TEST(JsonLimits, ValuesPastTheirBoundAreTooLarge) {
    constexpr std::size_t kCap = kMaxRequestValues;
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string_view> refusal;
    };
    const std::vector<Case> cases = {
        {"zeros at the bound", wide_json('[', kCap - 1), std::nullopt},
        {"zeros one past", wide_json('[', kCap), "Request too large"},
        {"empty arrays one past", wide_json('[', kCap, "[]"), "Request too large"},
        {"empty objects one past", wide_json('[', kCap, "{}"), "Request too large"},
        {"samples at the bound", "{\"audioData\":" + wide_json('[', kCap - 2, "-0.123456") + "}",
         std::nullopt},
        {"samples one past", "{\"audioData\":" + wide_json('[', kCap - 1, "-0.123456") + "}",
         "Request too large"},
        // Few members, each a long array: the members bound passes, the values bound does not.
        {"members of 56 values", wide_json('{', 100'000, wide_json('[', 56)), std::nullopt},
        {"members of 57 values", wide_json('{', 100'000, wide_json('[', 57)), "Request too large"},
        {"blanks between values", "[ " + wide_json('[', kCap - 1, " 0 ").substr(1), std::nullopt},
        // Commas inside strings are text.
        {"commas in a string", "[\"" + std::string(kCap + 1, ',') + "\"]", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(request_refusal(c.text), c.refusal) << c.what;
}

// The tree's estimated size is bounded whatever its values: 16 bytes a value, 32 more a container, 48 more
// a string or key and its bytes past 15 plus 16. Each shape just under the bound passes, and one more of
// it is refused, as many `""` or `{"a":{}}` within the values bound once built a tree of 470 MB.
TEST(JsonLimits, TheTreesEstimatedSizeIsBounded) {
    constexpr std::size_t kBytes = tavelo::util::kMaxRequestTreeBytes;
    constexpr std::size_t kArray = 16 + 32;  // the request's own array
    const std::string long_text = "\"" + std::string(40, 'x') + "\"";
    struct Case {
        const char* what;
        std::string item;
        std::size_t item_bytes;
    };
    const std::vector<Case> cases = {
        {"empty texts", "\"\"", 16 + 48},
        {"empty arrays", "[]", 16 + 32},
        {"empty objects", "{}", 16 + 32},
        {"objects of an empty object", "{\"a\":{}}", 16 + 32 + 16 + 48 + 32},
        {"texts of 40 bytes", long_text, 16 + 48 + 40 + 16},
        {"objects of a long key", "{" + long_text + ":0}", 16 + 32 + 16 + 48 + 40 + 16},
        {"escaped text", "\"\\n\\u00e9\"", 16 + 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t under = (kBytes - kArray) / c.item_bytes;
        EXPECT_LT(under, kMaxRequestValues);
        EXPECT_EQ(request_refusal(wide_json('[', under, c.item)), std::nullopt);
        EXPECT_EQ(request_refusal(wide_json('[', under + 1, c.item)), "Request too large");
    }
    // Six minutes of samples, the largest request a page sends, is bounded by its values alone.
    EXPECT_LT(kMaxRequestValues * 16, kBytes);
}

// The linear reader gives the tree Json::parse gives, repeated keys and malformed texts included.
TEST(JsonTree, ReadsWhatJsonParseReads) {
    const std::vector<std::string> texts = {
        R"({"a":1,"b":2,"a":{"c":3}})",
        R"([1,{"x":[true,null,"s\u00e9"],"y":{}},[],2.5,-3,18446744073709551615])",
        R"({"k":[{"a":1,"a":2},{"a":[]}],"z":null})",
        " 7 ",
        "{}",
        wide_json('{', 2000, wide_json('[', 2)),
        "{\"a\":",
        "[1,2",
        "1 2",
        "[\"\xff\"]",
        "{\"a\" 1}",
        "",
    };
    for (const auto& text : texts) {
        const Json linear = parse_json_linear(text);
        const Json reference = Json::parse(text, nullptr, /*allow_exceptions=*/false);
        ASSERT_EQ(linear.is_discarded(), reference.is_discarded()) << text.substr(0, 60);
        if (!reference.is_discarded()) {
            EXPECT_EQ(linear.dump(), reference.dump()) << text.substr(0, 60);
            continue;
        }
        // The cause is the parser's own wording, as Json::parse throws it.
        try {
            const Json parsed = Json::parse(text);
            ADD_FAILURE() << "Json::parse read what it refused without exceptions: " << parsed.dump();
        } catch (const Json::exception& e) {
            EXPECT_EQ(read_json_linear(text).error(), e.what());
        }
    }
    // Many keys, in their order (Json::parse took half a minute for a third of them).
    const Json many = parse_json_linear(wide_json('{', 300'000));
    ASSERT_EQ(many.size(), 300'000u);
    EXPECT_EQ(many.begin().key(), "k0");
    EXPECT_EQ((--many.end()).key(), "k299999");
    EXPECT_EQ(many["k150000"], 0);
}

// Outside replies that must not repeat a key are refused at the first repeat, in any object; the depth
// bound holds for every reader.
TEST(JsonTree, RepeatedKeysRefusedWhereAsked) {
    const struct {
        std::string text;
        std::string error;  // empty: read
    } cases[] = {
        {R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})", ""},
        {R"({"a":1,"a":1})", "duplicate field `a`"},
        {R"({"x":[{"id":"a","id":"b"}]})", "duplicate field `id`"},
        {wide_json('{', 300'000).insert(1, R"("k299999":1,)"), "duplicate field `k299999`"},
        {std::string(600, '[') + std::string(600, ']'), "nested too deeply"},
    };
    for (const auto& c : cases) {
        auto read = read_json_bounded(c.text, RepeatedKeys::Refuse);
        EXPECT_EQ(read ? "" : read.error(), c.error) << c.text.substr(0, 60);
    }
    EXPECT_EQ(read_json_bounded(R"({"a":1,"a":2})").value(), Json({{"a", 2}}));
}

TEST(JsonLimits, RequestIdIsReadWhereverTheRestFails) {
    struct Case {
        std::string text;
        Json id;
    };
    const std::vector<Case> cases = {
        {R"({"id":7,"cmd":"x","args":)" + nested(100000) + "}", 7},
        {R"({"id":"abc","args":[1,2)", "abc"},  // cut off after the id
        {R"({"args":{"id":5},"id":9})", 9},     // only the top-level id
        {R"({"args":{"id":5}})", nullptr},
        {R"({"id":{"x":1}})", nullptr},  // a container is no id
        {"not json", nullptr},
        {R"([{"id":3}])", nullptr},
        {"{\"id\":4,\"cmd\":\"\xff\"}", 4},  // invalid UTF-8 after the id
    };
    for (const auto& c : cases) EXPECT_EQ(read_request_id(c.text), c.id) << c.text.substr(0, 60);
}

TEST(JsonText, BytesAreWrittenAsAnArrayOfNumbers) {
    EXPECT_EQ(reply_text(Json::binary({0, 9, 10, 99, 100, 255})), "[0,9,10,99,100,255]");
    EXPECT_EQ(reply_text(Json::binary({})), "[]");
    EXPECT_EQ(reply_text(Json{{"a", "\xff"}}), "{\"a\":\"\xEF\xBF\xBD\"}");
}

TEST(CommandArgs, TextsWithABoundAreRefusedOverItWhateverTheCommand) {
    testing::CommandHarness harness([](CommandRegistry& registry) {
        registry.bind("create_vacancy", [](CommandArgs& args) -> Result<Json> {
            auto name = args.required<std::string>("name");
            auto description = args.required<std::string>("description");
            return Json(name.size() + description.size());
        });
        registry.bind("api_search_transcripts", [](CommandArgs& args) -> Result<Json> {
            return Json(args.required<std::string>("query").size());
        });
        registry.bind("start_recording", [](CommandArgs& args) -> Result<Json> {
            return Json(args.optional<std::string>("meetingName").value_or("").size());
        });
    });
    std::string cyrillic_1000;
    for (int i = 0; i < 1000; ++i) cyrillic_1000 += "ж";  // 2,000 bytes, 1,000 characters
    struct Case {
        std::string command;
        Json args;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"create_vacancy", {{"name", cyrillic_1000}, {"description", ""}}, ""},
        {"create_vacancy",
         {{"name", cyrillic_1000 + "ж"}, {"description", ""}},
         "Name is too long (at most 1000 characters)"},
        {"create_vacancy",
         {{"name", "n"}, {"description", std::string(1'000'001, 'd')}},
         "Description is too long (at most 1000000 characters)"},
        {"api_search_transcripts", {{"query", std::string(10'000, 'q')}}, ""},
        {"api_search_transcripts",
         {{"query", std::string(10'001, 'q')}},
         "Search query is too long (at most 10000 characters)"},
        {"start_recording",
         {{"meetingName", std::string(1001, 'm')}},
         "Meeting name is too long (at most 1000 characters)"},
        {"start_recording", {{"meetingName", nullptr}}, ""},
    };
    for (const auto& c : cases) {
        auto reply = harness.call(c.command, c.args);
        if (c.error.empty())
            EXPECT_TRUE(reply.ok) << c.command << ": " << reply.value;
        else
            EXPECT_EQ(reply.value, c.error) << c.command;
    }
}

}  // namespace
}  // namespace tavelo
