#pragma once

// Scorecard generation in-process: a migrated temporary database, a loopback fake chat endpoint and the
// events the commands emit.

#include "database/repositories/transcripts_repository.h"
#include "fake_chat.h"
#include "tests/scorecards/command_fixture.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tavelo::scorecards::testing {

struct GenerationFixture : CommandFixture {
    tavelo::testing::FakeChatServer chat;
    std::vector<tavelo::testing::EmittedEvent> events;

    GenerationFixture() {
        llm.gateway.base_url = chat.url();
        llm.gateway.default_api_key = "test-gateway-key";
    }

    // A meeting with two segments, stored in reverse time order.
    std::string meeting_with_transcript() {
        database::SaveTranscriptRequest request;
        request.meeting_title = "Interview";
        request.segments = {{"s2", "Второй ответ", "10:00:05", std::nullopt, std::nullopt, std::nullopt},
                            {"s1", "Первый ответ", "10:00:01", std::nullopt, std::nullopt, std::nullopt}};
        auto id = database::TranscriptsRepository::save_transcript(*t.db, request);
        EXPECT_TRUE(id) << id.error();
        return id ? *id : std::string();
    }

    // Waits until an event of one of these names arrived (a bound against a hang, not a speed check).
    util::Json wait_event(std::initializer_list<std::string_view> names,
                          std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::size_t seen = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            for (auto& e : h.take_events()) events.push_back(std::move(e));
            for (; seen < events.size(); ++seen)
                for (auto name : names)
                    if (events[seen].name == name) {
                        util::Json found = events[seen].payload;
                        found["event"] = events[seen].name;
                        return found;
                    }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "no event " << *names.begin();
        return util::Json();
    }

    std::vector<std::string> event_names() {
        for (auto& e : h.take_events()) events.push_back(std::move(e));
        std::vector<std::string> names;
        for (const auto& e : events) names.push_back(e.name);
        return names;
    }
};

}  // namespace tavelo::scorecards::testing
