/*
 * Exercises the outbound URL rules and HttpClient, the latter with real requests to loopback
 * servers that answer from a script. A test queues its replies, makes a call, then checks both the
 * result and what the server recorded. Failure shows at two levels: a call that got no response
 * yields an error text, while one that got a status but not its whole body still yields a
 * response, with the trouble in body_error or body_truncated. Replies must be queued before the
 * request meant to use them, since an empty script falls through to the default responder.
 */
#include "net/http_client.h"
#include "platform/url_policy.h"

#include "scripted_http_server.h"

#include <gtest/gtest.h>

#include <thread>

namespace tavelo {

using net::HttpClient;
using net::HttpClientOptions;
using platform::check_outbound_url;
using platform::resolve_url;
using platform::url_origin;

namespace {

using testing::ScriptedHttpServer;
using testing::ScriptedReply;

TEST(UrlPolicy, HttpsEverywhereHttpOnlyOnLoopback) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://openrouter.ai/api/v1/models", true},
        {"HTTPS://Example.COM", true},
        {"http://127.0.0.1:8080/x", true},
        {"http://127.45.6.7/x", true},
        {"http://localhost:9/x", true},
        {"http://[::1]:9/x", true},
        {"http://example.com/x", false},
        {"http://10.0.0.1/x", false},
        {"http://127.0.0.1.evil.example/x", false},
        {"http://localhost.evil.example/x", false},
        {"ftp://127.0.0.1/x", false},
        {"file:///etc/passwd", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(bool(check_outbound_url(c.url)), c.allowed) << c.url;
}

TEST(UrlPolicy, OriginsAndRelativeLocations) {
    // An origin has a lower-case host and spells out the default port, so URLs with and without
    // ":443" compare equal.
    EXPECT_EQ(url_origin("https://Example.com/a?b"), "https://example.com:443");
    EXPECT_EQ(url_origin("https://example.com:443/"), url_origin("https://example.com/other"));
    EXPECT_NE(url_origin("http://127.0.0.1:1/"), url_origin("http://127.0.0.1:2/"));
    EXPECT_NE(url_origin("http://example.com/"), url_origin("https://example.com/"));
    // A location starting with a slash replaces the path and drops the query; a bare "c" replaces
    // just the last segment, turning /a/b into /a/c.
    EXPECT_EQ(resolve_url("http://127.0.0.1:5/a/b?q", "/c"), "http://127.0.0.1:5/c");
    EXPECT_EQ(resolve_url("http://127.0.0.1:5/a/b", "c"), "http://127.0.0.1:5/a/c");
}

TEST(HttpClient, RefusedUrlsAndHeadersSendNothing) {
    ScriptedHttpServer server;
    HttpClient client;
    auto plain = client.get("http://example.com/");
    ASSERT_FALSE(plain);
    EXPECT_NE(plain.error().find("https"), std::string::npos);

    // CR LF inside a value would end the header line and start a second header, so the call must
    // fail before anything reaches the server.
    auto injected = client.get(server.url() + "/x", {{"X-Test", "a\r\nInjected: yes"}});
    ASSERT_FALSE(injected);
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, AuthorizationStaysWithItsOrigin) {
    ScriptedHttpServer first;
    ScriptedHttpServer second;  // another port: another origin
    // The differing default bodies show which server gave the final answer once the scripted
    // redirect is used up.
    second.set_default([](const auto&) { return ScriptedReply::json(200, "done"); });
    first.set_default([](const auto&) { return ScriptedReply::json(200, "same origin"); });

    // Same origin: the header follows.
    first.enqueue(ScriptedReply::redirect(307, "/moved"));
    HttpClient client;
    auto same = client.post(first.url() + "/start", {{"Authorization", "Bearer k"}}, "{}");
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(same->body, "same origin");
    ASSERT_EQ(first.requests().size(), 2u);
    EXPECT_EQ(first.requests()[1].path, "/moved");
    EXPECT_EQ(first.requests()[1].method, "POST");  // 307 keeps the method and body
    EXPECT_EQ(first.requests()[1].header("Authorization"), "Bearer k");

    // Another origin: the header stays behind; a 302 after a POST continues as GET.
    first.enqueue(ScriptedReply::redirect(302, second.url() + "/landing"));
    auto cross = client.post(first.url() + "/start", {{"Authorization", "Bearer k"}}, "{}");
    ASSERT_TRUE(cross) << cross.error();
    EXPECT_EQ(cross->body, "done");
    ASSERT_EQ(second.requests().size(), 1u);
    EXPECT_FALSE(second.requests()[0].has_header("Authorization"));
    EXPECT_EQ(second.requests()[0].method, "GET");

    // A redirect to plain http on a public host is refused like any other such URL.
    first.enqueue(ScriptedReply::redirect(301, "http://example.com/"));
    EXPECT_FALSE(client.get(first.url() + "/x"));
}

TEST(HttpClient, RedirectsNotFollowedWhenDisabled) {
    ScriptedHttpServer server;
    server.enqueue(ScriptedReply::redirect(302, "/elsewhere"));
    HttpClientOptions options;
    // With no redirects allowed, the 302 itself is the response and not an error.
    options.max_redirects = 0;
    HttpClient client(options);
    auto response = client.get(server.url() + "/x");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, EndlessBodiesAreCut) {
    ScriptedHttpServer server;
    HttpClientOptions options;
    // Sixteen chunks of 4096 bytes fill the 64 KiB limit exactly and the next one exceeds it; the
    // 100-byte error limit is passed within the first chunk.
    options.max_body_bytes = 64 * 1024;
    options.max_error_body_bytes = 100;
    HttpClient client(options);

    server.enqueue(ScriptedReply::endless(200, std::string(4096, 'a')));
    auto ok = client.get(server.url() + "/big");
    ASSERT_TRUE(ok) << ok.error();
    ASSERT_TRUE(ok->body_error);
    EXPECT_NE(ok->body_error->find("exceeds"), std::string::npos);

    // An error body over its limit is kept as a shortened text and flagged, whereas an oversized
    // success body is reported through body_error.
    server.enqueue(ScriptedReply::endless(500, std::string(4096, 'e')));
    auto failed = client.get(server.url() + "/big");
    ASSERT_TRUE(failed) << failed.error();
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(failed->body, std::string(100, 'e'));
    EXPECT_TRUE(failed->body_truncated);
    EXPECT_FALSE(failed->body_error);
    EXPECT_EQ(failed->status_text(), "500 Internal Server Error");
}

TEST(HttpClient, StallsEndInTimeOuts) {
    ScriptedHttpServer server;
    HttpClientOptions options;
    options.phase_timeout = std::chrono::milliseconds(300);
    HttpClient client(options);

    server.enqueue(ScriptedReply::stall_head());
    auto no_head = client.get(server.url() + "/slow");
    ASSERT_FALSE(no_head);
    EXPECT_EQ(no_head.error(), "operation timed out");

    // The head arrives here, so the same time-out leaves a response with its status and moves the
    // error text into body_error.
    server.enqueue(ScriptedReply::stall_body());
    auto no_body = client.get(server.url() + "/slow");
    ASSERT_TRUE(no_body) << no_body.error();
    EXPECT_EQ(no_body->status, 200);
    ASSERT_TRUE(no_body->body_error);
    EXPECT_EQ(*no_body->body_error, "operation timed out");
}

TEST(HttpClient, CancelAbortsATransferInFlight) {
    ScriptedHttpServer server;
    server.enqueue(ScriptedReply::stall_head());
    HttpClient client;
    // The get below blocks this thread, so the cancel has to come from another one. Waiting for
    // the recorded request makes sure the transfer has started before it is cancelled.
    std::thread canceller([&] {
        server.wait_for_requests(1, std::chrono::seconds(10));
        client.cancel();
    });
    auto result = client.get(server.url() + "/slow");
    // Join before any ASSERT: a failed one returns from the test, and destroying a joinable
    // std::thread terminates the process.
    canceller.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "request cancelled");
    EXPECT_FALSE(client.get(server.url() + "/later"));  // a cancelled client sends nothing more
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace tavelo
