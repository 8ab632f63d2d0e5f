/*
 * Checks the loopback server that receives the Google consent redirect, first its URL parser alone
 * and then the whole server over real HTTP. The server tests start it on a free port, play the
 * browser with an httplib client, and only then call wait() to collect the outcome. The server
 * therefore has to answer in the background and hold the result until wait() asks for it.
 */
#include "calendar/callback_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

namespace tavelo::calendar {
namespace {

// Holds only characters that need no percent-encoding, so it can be pasted into a URL unchanged.
constexpr std::string_view kState = "pending-state_22chars-";

TEST(CallbackUrl, ParsesTheCallbackQuery) {
    struct Case {
        std::string target;
        std::string code;  // or the error
        std::string state;
    };
    // Percent escapes are decoded but '+' stays a plus. Of a repeated parameter the last one
    // counts, and a name without '=' counts as missing.
    const Case cases[] = {
        {"/google-callback?code=4%2F0Ab&state=xyz", "4/0Ab", "xyz"},
        {"/google-callback?state=s&code=a+b", "a+b", "s"},
        {"/google-callback?code=1&code=2&state=s&scope=x", "2", "s"},
        {"/google-callback?code&state=s", "Missing 'code' parameter in callback", ""},
        {"/google-callback?error=access_denied&state=s", "Missing 'code' parameter in callback", ""},
        {"/google-callback?code=1", "Missing 'state' parameter in callback", ""},
        {"/google-callback", "No query string in callback URL", ""},
        {"/google-callbackX?code=1&state=2", "Invalid callback path: /google-callbackX", ""},
        {"/favicon.ico", "Invalid callback path: /favicon.ico", ""},
        {"/google-callback?code=%FF%FE&state=s", "invalid utf-8 sequence in a decoded value", ""},
    };
    for (const auto& c : cases) {
        auto parsed = parse_callback_url(c.target);
        // An empty expected state marks a failing case.
        if (c.state.empty()) {
            ASSERT_FALSE(parsed) << c.target;
            EXPECT_EQ(parsed.error(), c.code) << c.target;
        } else {
            ASSERT_TRUE(parsed) << c.target << ": " << parsed.error();
            EXPECT_EQ(parsed->code, c.code);
            EXPECT_EQ(parsed->state, c.state);
        }
    }
}

// Port 0 lets the system pick a free port, which the tests read back through port(). A failed
// start comes back as null, so callers must assert on the pointer before using it.
std::unique_ptr<CallbackServer> start(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto server = start_callback_server([](std::string_view state) { return state == kState; },
                                        CallbackServerOptions{0, timeout});
    EXPECT_TRUE(server) << (server ? "" : server.error());
    return server ? std::move(*server) : nullptr;
}

std::string callback_target(std::string_view code, std::string_view state) {
    return "/google-callback?code=" + std::string(code) + "&state=" + std::string(state);
}

// -1 stands for no HTTP answer at all, such as a refused connection.
int status_of(const httplib::Result& result) { return result ? result->status : -1; }

TEST(CallbackServer, RefusesEverythingButThePendingCallbackAndKeepsWaiting) {
    auto server = start();
    ASSERT_TRUE(server);
    httplib::Client browser("127.0.0.1", server->port());
    const httplib::Headers own_host{{"Host", "localhost:" + std::to_string(server->port())}};
    const httplib::Headers foreign_host{{"Host", "evil.example:" + std::to_string(server->port())}};
    const std::string good = callback_target("4%2F0Ab", kState);

    // These cover a wrong method, path, Host header and state. All of them must leave the wait
    // pending, or the good request below would not be answered.
    EXPECT_EQ(status_of(browser.Post(good, own_host, "", "text/plain")), 404);
    EXPECT_EQ(status_of(browser.Get("/favicon.ico", own_host)), 404);
    EXPECT_EQ(status_of(browser.Get("/google-callbackX?code=1&state=" + std::string(kState), own_host)), 404);
    EXPECT_EQ(status_of(browser.Get(good, foreign_host)), 404);
    EXPECT_EQ(status_of(browser.Get(callback_target("1", "old-state"), own_host)), 404);
    EXPECT_EQ(status_of(browser.Get("/google-callback?code=1", own_host)), 404);

    auto answer = browser.Get(good, own_host);
    ASSERT_EQ(status_of(answer), 200);
    EXPECT_EQ(answer->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(answer->body, callback_success_page());
    EXPECT_NE(answer->body.find("Google Calendar успешно подключен"), std::string::npos);

    auto result = server->wait();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->code, "4/0Ab");
    EXPECT_EQ(result->state, kState);

    // The port is free once the wait returned.
    EXPECT_EQ(status_of(httplib::Client("127.0.0.1", server->port()).Get(good, own_host)), -1);
}

TEST(CallbackServer, DeniedConsentShowsTheFailurePage) {
    auto server = start();
    ASSERT_TRUE(server);
    httplib::Client browser("127.0.0.1", server->port());
    auto answer = browser.Get("/google-callback?error=access_denied&state=" + std::string(kState),
                              {{"Host", "127.0.0.1:" + std::to_string(server->port())}});
    // Denied consent still ends the wait because it carries the pending state. The browser gets
    // status 200 with the failure page, and wait() reports the missing code, not access_denied.
    ASSERT_EQ(status_of(answer), 200);
    EXPECT_EQ(answer->body, callback_failure_page());
    EXPECT_NE(answer->body.find("Authorization Failed"), std::string::npos);
    EXPECT_EQ(server->wait().error(), "Missing 'code' parameter in callback");
}

TEST(CallbackServer, PortTakenAndTimeOut) {
    auto first = start(std::chrono::milliseconds(200));
    ASSERT_TRUE(first);
    auto second = start_callback_server([](std::string_view) { return true; },
                                        CallbackServerOptions{first->port(), std::chrono::seconds(1)});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().rfind("Failed to start callback server: ", 0), 0U) << second.error();

    auto timed_out = first->wait();
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), "Timed out waiting for the OAuth callback");
    // The port is free again.
    auto again = start_callback_server([](std::string_view) { return true; },
                                       CallbackServerOptions{first->port(), std::chrono::seconds(1)});
    // `first` still exists here, so the end of its wait() released the port, not its destructor.
    EXPECT_TRUE(again) << (again ? "" : again.error());
}

}  // namespace
}  // namespace tavelo::calendar
