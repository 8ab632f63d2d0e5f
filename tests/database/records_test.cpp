/*
 * Checks how database rows become record structs and how those become JSON. The helper runs a
 * SELECT of literal values through a pooled connection and hands the row to the record's from_row,
 * so a case can feed in a value of any storage class without touching a table. The first test
 * covers which types, nulls and missing columns are accepted or refused, and the second covers the
 * JSON that results.
 */
#include "database/records.h"
#include "db_fixture.h"

using tavelo::util::Result;

namespace tavelo::database {
namespace {

using testing::TestDatabase;

// Reads one record from a SELECT of literal values.
template <class Record>
Result<Record> read(TestDatabase& t, const std::string& select) {
    auto connection = t.pool().acquire();
    // Each step that can fail passes its error on as the result, so a test sees decoding errors
    // and SQL errors in the same way.
    if (!connection) return std::move(connection).take_error();
    auto stmt = (*connection)->prepare_uncached(select);
    if (!stmt) return std::move(stmt).take_error();
    // A SELECT of literals without FROM gives exactly one row, so the success of the step is
    // enough.
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    // The row reads from the statement, so decoding has to finish before the statement is
    // destroyed on return.
    return Record::from_row(Row(*stmt));
}

TEST(Records, DecodeByColumnNameAndStorageClass) {
    TestDatabase t;
    // Column order differs from the record's and an extra column is ignored.
    auto block = read<ScorecardBlockModel>(
        t,
        "SELECT 'x' AS unused, 2458000.5 AS updated_at, 0 AS created_at, 7 AS position, NULL AS usage_count, "
        "-3 AS is_default, 'p' AS prompt, 'n' AS name, 'sblock-1' AS id");
    ASSERT_TRUE(block) << block.error();
    // The integer 0 is read as Unix seconds and 2458000.5 as a Julian day, which is midnight on
    // 2017-09-04. Any nonzero is_default, here -3, counts as true, and a NULL usage_count becomes
    // 0.
    EXPECT_EQ(block->to_json().dump(),
              R"({"id":"sblock-1","name":"n","prompt":"p","is_default":true,"position":7,"usage_count":0,)"
              R"("created_at":"1970-01-01T00:00:00Z","updated_at":"2017-09-04T00:00:00Z"})");

    auto state = read<CalendarSyncState>(
        t,
        "SELECT 'singleton' AS id, NULL AS last_sync_at, NULL AS sync_token, NULL AS is_connected, "
        "NULL AS access_token, NULL AS refresh_token, NULL AS token_expires_at");
    // A NULL flag reads as false, and NULL times stay absent instead of becoming some default
    // date.
    ASSERT_TRUE(state) << state.error();
    EXPECT_FALSE(state->is_connected);
    EXPECT_FALSE(state->last_sync_at);
    EXPECT_FALSE(state->token_expires_at);

    struct Bad {
        const char* select;
        const char* expected;
    };
    // Each row breaks one thing: time text that does not parse, a blob as a time, NULL in a
    // required column, a number where text is due, and a missing column. The error must name the
    // column concerned.
    const Bad bad[] = {
        {"SELECT 'v' AS id, 'n' AS name, 'd' AS description, 'yesterday' AS created_at, 0 AS updated_at",
         "error occurred while decoding column \"created_at\": invalid datetime: yesterday"},
        {"SELECT 'v' AS id, 'n' AS name, 'd' AS description, x'00' AS created_at, 0 AS updated_at",
         "error occurred while decoding column \"created_at\": mismatched types"},
        {"SELECT 'v' AS id, 'n' AS name, 'd' AS description, NULL AS created_at, 0 AS updated_at",
         "error occurred while decoding column \"created_at\": unexpected null"},
        {"SELECT 'v' AS id, 5 AS name, 'd' AS description, 0 AS created_at, 0 AS updated_at",
         "error occurred while decoding column \"name\": mismatched types"},
        {"SELECT 'v' AS id, 'n' AS name, 0 AS created_at, 0 AS updated_at",
         "no column found for name: description"},
    };
    for (const auto& b : bad) {
        auto vacancy = read<VacancyModel>(t, b.select);
        ASSERT_FALSE(vacancy) << b.select;
        EXPECT_NE(vacancy.error().find(b.expected), std::string::npos) << vacancy.error();
    }
}

TEST(Records, JsonWritesEveryKeyWithNullsAndZTimes) {
    TestDatabase t;
    auto scorecard = read<ScorecardModel>(
        t,
        "SELECT 'scorecard-1' AS id, 'm' AS meeting_id, '' AS vacancy_id, 'pending' AS status, "
        "'2026-02-19T13:20:30.120+03:00' AS created_at, '2026-02-19 10:20:30' AS updated_at, NULL AS error, "
        "NULL AS candidate_id_at_generation");
    ASSERT_TRUE(scorecard) << scorecard.error();
    // 13:20:30.120 at +03:00 becomes 10:20:30.120Z, and a time with a space and no zone is taken
    // as UTC. Fractions appear only where the input had them. An empty vacancy_id stays an empty
    // string, while NULL columns are written as null and not left out.
    EXPECT_EQ(scorecard->to_json().dump(),
              R"({"id":"scorecard-1","meeting_id":"m","vacancy_id":"","status":"pending",)"
              R"("created_at":"2026-02-19T10:20:30.120Z","updated_at":"2026-02-19T10:20:30Z","error":null,)"
              R"("candidate_id_at_generation":null})");
    auto section = read<ScorecardSectionModel>(t,
                                               "SELECT 's' AS id, 'c' AS scorecard_id, 'b' AS "
                                               "scorecard_block_id, 'n' AS block_name, 'p' AS block_prompt, "
                                               "2 AS position, NULL AS content, 'pending' AS status, 0 AS "
                                               "is_edited, 0 AS created_at, 0 AS updated_at");
    ASSERT_TRUE(section) << section.error();
    // Content that has not been generated yet is still present as a key, with null as its value.
    EXPECT_TRUE(section->to_json().at("content").is_null());
    EXPECT_FALSE(section->to_json().at("is_edited").get<bool>());
}

}  // namespace
}  // namespace tavelo::database
