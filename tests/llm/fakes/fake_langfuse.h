#pragma once

// A Langfuse-compatible batch-ingestion endpoint for tests: answers 207 to every POST and records it.

#include "scripted_http_server.h"

namespace tavelo::testing {

class FakeLangfuseServer : public ScriptedHttpServer {
public:
    FakeLangfuseServer() {
        set_default([](const RecordedRequest&) {
            return ScriptedReply::json(207, R"({"successes":[{"id":"a","status":201}],"errors":[]})");
        });
    }
};

}  // namespace tavelo::testing
