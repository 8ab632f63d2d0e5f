#pragma once

// The scorecards room's commands in-process over a migrated temporary database.

#include "database/database_manager.h"
#include "database/repositories/meetings_repository.h"
#include "scorecards/scorecard_commands.h"
#include "tests/database/db_fixture.h"
#include "tests/scorecards/sqlite_rows.h"
#include "tests/support/command_harness.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tavelo::scorecards::testing {

struct CommandFixture {
    database::testing::TestDatabase t;
    // Where the LLM calls go; tests point it at a loopback fake before calling.
    ScorecardLlmSettings llm{{"http://127.0.0.1:9", ""}, std::chrono::seconds(10)};
    tavelo::testing::CommandHarness h{
        [this](core::CommandRegistry& r) { register_scorecard_commands(r, [this] { return llm; }); }};

    CommandFixture() {
        h.app().managed().manage(std::make_shared<database::AppState>(database::AppState{*t.db}));
    }

    // The reply of a call that must succeed (fails the test otherwise).
    util::Json ok(const std::string& command, const util::Json& args = util::Json::object()) {
        auto reply = h.call(command, args);
        EXPECT_TRUE(reply.ok) << command << ": " << reply.value.dump();
        return reply.value;
    }
    // The error text of a call that must fail.
    std::string err(const std::string& command, const util::Json& args = util::Json::object()) {
        auto reply = h.call(command, args);
        EXPECT_FALSE(reply.ok) << command << ": " << reply.value.dump();
        return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
    }
    std::string meeting(const std::string& title = "Interview") {
        auto id = database::MeetingsRepository::create_meeting(*t.db, title);
        EXPECT_TRUE(id) << id.error();
        return id ? *id : std::string();
    }
    // Every row of a query as "a|b|c" lines; also runs statements (a trigger to inject a fault).
    std::string rows(const std::string& sql) { return sqlite_rows(t.path, sql); }
};

}  // namespace tavelo::scorecards::testing
