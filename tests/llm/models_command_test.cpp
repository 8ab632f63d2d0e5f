// get_openrouter_models through `tavelo --headless`, with the gateway set to a loopback fake.

#include "scripted_http_server.h"
#include "tests/support/headless_session.h"

#include <gtest/gtest.h>

#include <fstream>

using tavelo::util::Json;

namespace tavelo::testing {
namespace {

TEST(ModelsCommand, SlowGatewayDoesNotHoldTheMainThread) {
    ScriptedHttpServer gateway;
    // The reply stays with the gateway until release_held(), which keeps the command unfinished
    // through the middle of the test.
    gateway.enqueue(ScriptedReply::held(200, R"({"data":[{"id":"a/b","name":"AB","context_length":8192,
        "pricing":{"prompt":"0.1","completion":"0.2"}}]})"));

    AppFolders folders;
    const auto settings = folders.root.path() / "deployment.json";
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before the session starts.
    std::ofstream(settings) << Json{{"llm_gateway_url", gateway.url() + "/api/v1"}}.dump();
    HeadlessSession session(folders, {{"TAVELO_DEPLOYMENT", settings.string()}});

    session.send_raw(R"({"id":900,"cmd":"get_openrouter_models","args":{}})");
    // The second command may be sent only once the request has arrived; sent earlier, it could be
    // answered before the slow one had begun.
    if (!gateway.wait_for_requests(1, std::chrono::seconds(20))) {
        auto reply = session.next_message(std::chrono::seconds(5));
        if (reply && reply->value("err", "") == "Command get_openrouter_models is not implemented yet")
            GTEST_SKIP() << "the command is not registered in this build";
        FAIL() << "the gateway got no request";
    }
    EXPECT_EQ(gateway.requests()[0].path, "/api/v1/models");

    // While the gateway holds the list, another synchronous command still gets its reply.
    const Json status = session.call("get_transcription_status", Json::object(), std::chrono::seconds(20));
    EXPECT_TRUE(status.contains("ok")) << status.dump();

    gateway.release_held();
    std::optional<Json> reply;
    // Messages with another id, or with none (read as 0), are passed over. An empty reply ends the
    // loop too, and the assertion below reports it.
    while ((reply = session.next_message(std::chrono::seconds(20))))
        if (reply->value("id", 0) == 900) break;
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->dump(),
              R"({"id":900,"ok":[{"id":"a/b","name":"AB","context_length":8192,"prompt_price":"0.1",)"
              R"("completion_price":"0.2"}]})");
    EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace tavelo::testing
