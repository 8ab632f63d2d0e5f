/*
 * Checks the prompts built for a set of evaluation blocks, and the way from them to one text per
 * block. The first test sends stored blocks through the prompt builders and the client to a fake
 * chat server, compares the request body with a stored file, and parses the answer back by block
 * id. The second builds prompts from small literals and checks which sections appear, in what
 * order and with what exact spacing.
 */
#include "llm/scorecard_prompt.h"
#include "llm/batch_response.h"
#include "llm/llm_client.h"
#include "net/http_client.h"

#include "fake_chat.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace tavelo::llm {

using net::HttpClient;

namespace {

// Binary mode keeps the bytes as they are, which the comparison with a request body needs. A file
// that can't be opened gives an empty string, so the failure shows later: in the JSON parser, or
// as a mismatch.
std::string read_file(const std::string& name) {
    std::ifstream in(std::string(TAVELO_LLM_TEST_DATA) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Fixture {
    std::vector<BlockRequest> blocks;
    GenerationContext context;
    std::string transcript;
};

Fixture five_default_blocks() {
    // The value is const, so reading a key can't add it; every key used below has to be in the
    // file.
    const auto data = nlohmann::json::parse(read_file("five_default_blocks.json"));
    Fixture f;
    for (const auto& b : data["blocks"])
        f.blocks.push_back({b["block_id"], b["block_name"], b["instructions"]});
    // The explicit get<std::string>() throws on a null, so the stored case has to hold both texts.
    f.context = {data["meeting_id"], data["candidate_cv"].get<std::string>(),
                 data["vacancy_description"].get<std::string>()};
    f.transcript = data["transcript"];
    return f;
}

TEST(ScorecardPrompt, FiveDefaultBlocksMakeTheGoldenRequestAndComeBackAsFiveTexts) {
    const Fixture f = five_default_blocks();
    testing::FakeChatServer server;
    HttpClient client(llm_http_client_options());
    const LlmGateway gateway{server.url(), "gateway-key"};

    auto answer = generate_llm_response_json(
        client, gateway, {LLMProvider::Default, "stored/model", "", std::nullopt},
        build_system_prompt(f.blocks, f.context), build_user_prompt(f.transcript, f.blocks));
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(server.requests().size(), 1u);
    // Compared byte for byte: a change of key order, spacing or wording in the prompts means a new
    // stored file, even when the JSON would mean the same.
    EXPECT_EQ(server.requests()[0].body, read_file("five_default_blocks_request.json"));

    // The blocks that built the prompt are passed again, so the parser knows which ids to expect.
    auto parsed = parse_batch_response(*answer, f.blocks);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_TRUE(parsed->empty_block_ids.empty());
    ASSERT_EQ(parsed->contents.size(), 5u);
    // Each text carries its block's id, so texts given to the wrong blocks would be noticed, not
    // just a wrong count.
    for (const auto& block : f.blocks)
        EXPECT_EQ(parsed->contents.at(block.block_id), "Evaluation of " + block.block_id);
}

TEST(ScorecardPrompt, OptionalSectionsAppearOnlyWhenPresentAndNotEmpty) {
    const std::vector<BlockRequest> blocks{{"ssec-a", "Alpha", "Do A."}, {"ssec-b", "Beta", "Do B."}};
    const std::string opening =
        "You are an expert interview evaluator. Generate assessment content for the evaluation areas listed "
        "below, "
        "based on the interview transcript.\n";
    const std::string areas =
        "\n\n**EVALUATION AREAS:**\n\n1. **Alpha** (block_id: \"ssec-a\")\n   Instructions: Do A.\n\n"
        "2. **Beta** (block_id: \"ssec-b\")\n   Instructions: Do B.\n\n**RULES:**\n";
    // The blanks around V are part of the expected text: the section holds the description as
    // given, untrimmed.
    const std::string vacancy = "\n\n**VACANCY DESCRIPTION:**\n<vacancy>\n V \n</vacancy>\n\n";
    const std::string cv = "\n\n**CANDIDATE CV:**\n<cv>\nC\n</cv>\n\n";

    struct Case {
        const char* name;
        std::optional<std::string> cv_text;
        std::optional<std::string> vacancy_text;
        bool has_vacancy;
        bool has_cv;
    };
    // A missing text and an empty one must both leave the section out.
    const Case cases[] = {
        {"none", std::nullopt, std::nullopt, false, false},
        {"both empty", "", "", false, false},
        {"vacancy only, untrimmed", std::nullopt, " V ", true, false},
        {"cv only", "C", "", false, true},
        {"both", "C", " V ", true, true},
    };
    for (const auto& c : cases) {
        const std::string prompt = build_system_prompt(blocks, {"meeting-1", c.cv_text, c.vacancy_text});
        EXPECT_EQ(prompt.rfind(opening, 0), 0u) << c.name;
        const auto vacancy_at = prompt.find(vacancy);
        const auto cv_at = prompt.find(cv);
        EXPECT_EQ(vacancy_at != std::string::npos, c.has_vacancy) << c.name;
        EXPECT_EQ(cv_at != std::string::npos, c.has_cv) << c.name;
        // Both positions are real only when both sections are expected; npos would make the order
        // meaningless.
        if (c.has_vacancy && c.has_cv) {
            EXPECT_LT(vacancy_at, cv_at) << c.name;
        }
        // With no optional section the areas must follow the opening directly, so this also
        // catches stray blank lines or an empty heading.
        if (!c.has_vacancy && !c.has_cv) {
            EXPECT_EQ(prompt.substr(opening.size(), areas.size()), areas) << c.name;
        }
        EXPECT_NE(prompt.find(areas), std::string::npos) << c.name;
        // The meeting id is part of the context but must not reach the model.
        EXPECT_EQ(prompt.find("meeting-1"), std::string::npos) << c.name;
        // The prompt has to end with the sample of the answer's format, with nothing after it.
        EXPECT_TRUE(prompt.ends_with("\"content\": \"The candidate demonstrated...\"}]}")) << c.name;
    }
    EXPECT_EQ(
        build_user_prompt("line 1\nline 2", blocks),
        "<transcript>\nline 1\nline 2\n</transcript>\n\nGenerate evaluations for block_ids: [\"ssec-a\", "
        "\"ssec-b\"]. Respond with valid JSON.");
}

}  // namespace
}  // namespace tavelo::llm
