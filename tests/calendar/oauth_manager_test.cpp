/*
 * Checks the OAuth client side: building the consent URL, trading a code for tokens, refreshing
 * them and judging their expiry. A scripted local HTTP server plays the token endpoint and records
 * what it receives, so the tests compare both the parsed results and the exact bytes sent. A code
 * exchange depends on an earlier generate_auth_url() call, which leaves a state and a PKCE
 * verifier pending in the manager; a refresh needs neither.
 */
#include "calendar/oauth_manager.h"

#include "calendar/url_encoding.h"
#include "llm/trace_encoding.h"
#include "support/scripted_http_server.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tavelo::calendar {
namespace {

using test::ScriptedHttpServer;

// Splits on '&' and '=' without decoding anything, so the tests can compare the exact encoding.
// For "a=1&b" it gives a → "1" and b → "". A repeated name keeps its last value in the map, while
// `names` records each occurrence in order of appearance.
std::map<std::string, std::string> form_fields(const std::string& text,
                                               std::vector<std::string>* names = nullptr) {
    std::map<std::string, std::string> fields;
    std::size_t at = 0;
    // The `<=` lets a trailing '&' yield one last empty piece, so a stray separator shows up in
    // `names`.
    while (at <= text.size()) {
        const auto amp = text.find('&', at);
        const auto piece = text.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
        const auto eq = piece.find('=');
        if (names) names->push_back(piece.substr(0, eq));
        fields[piece.substr(0, eq)] = eq == std::string::npos ? "" : piece.substr(eq + 1);
        if (amp == std::string::npos) break;
        at = amp + 1;
    }
    return fields;
}

// With no '?' in the URL, npos + 1 wraps to 0 and the whole URL is returned.
std::string query_of(const std::string& url) { return url.substr(url.find('?') + 1); }

// The token endpoint: answers with the scripted status and body; checks nothing itself.
struct FakeTokenEndpoint {
    // Guards the scripted reply, which the test changes through answer() while the server's
    // handler reads it.
    std::mutex mutex;
    int status = 200;
    std::string body =
        R"({"access_token":"at-1","token_type":"Bearer","expires_in":3599,"refresh_token":"rt-1"})";
    std::vector<std::string> extra_headers;
    // Declared last, so it is built after the fields its handler reads and destroyed before them.
    ScriptedHttpServer server{
        [this](const ScriptedHttpServer::Request&, ScriptedHttpServer::Connection& connection) {
            std::lock_guard lock(mutex);
            connection.respond(status, body, extra_headers);
        }};
    // Replaces the whole reply for the requests that follow; leaving out `headers` drops any set
    // earlier.
    void answer(int new_status, std::string new_body, std::vector<std::string> headers = {}) {
        std::lock_guard lock(mutex);
        status = new_status;
        body = std::move(new_body);
        extra_headers = std::move(headers);
    }
};

OAuthConfig config_for(const FakeTokenEndpoint& fake) {
    OAuthConfig config;
    config.client_id = "123-abc.apps.example";
    // The '/' and '+' are there to show whether the secret is percent-encoded before it goes into
    // the Basic header.
    config.client_secret = "GOCSPX-secret/with+chars";
    config.auth_url = "https://accounts.example/o/oauth2/v2/auth";
    config.token_url = fake.server.url("/token");
    config.scope_host = "https://www.googleapis.com";
    config.total_timeout = std::chrono::milliseconds(2000);
    return config;
}

// An empty string passes too, so callers check the length as well. Padding with '=' is rejected.
bool is_base64url(const std::string& text) {
    return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
}

TEST(OAuthManager, AuthorisationUrlCarriesPkceStateAndConsent) {
    FakeTokenEndpoint fake;
    OAuthManager manager(config_for(fake));
    auto url = manager.generate_auth_url();
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->rfind("https://accounts.example/o/oauth2/v2/auth?", 0), 0U);
    std::vector<std::string> names;
    auto fields = form_fields(query_of(*url), &names);
    // Comparing the list checks the order as well, and that no parameter is repeated or added.
    EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "state", "code_challenge",
                                               "code_challenge_method", "redirect_uri", "scope",
                                               "access_type", "prompt"}));
    EXPECT_EQ(fields["response_type"], "code");
    EXPECT_EQ(fields["client_id"], "123-abc.apps.example");
    EXPECT_EQ(fields["state"].size(), 22U);
    EXPECT_TRUE(is_base64url(fields["state"]));
    // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits a character, that makes 43 characters
    // without padding.
    EXPECT_EQ(fields["code_challenge"].size(), 43U);
    EXPECT_TRUE(is_base64url(fields["code_challenge"]));
    EXPECT_EQ(fields["code_challenge_method"], "S256");
    // config_for() sets no redirect address, so this is the default one.
    EXPECT_EQ(fields["redirect_uri"], "http%3A%2F%2Flocalhost%3A8789%2Fgoogle-callback");
    // Two scopes joined by a space, which form encoding turns into '+'.
    EXPECT_EQ(fields["scope"],
              "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar.readonly+https%3A%2F%2Fwww.googleapis.com%"
              "2Fauth%2Fuserinfo.email");
    EXPECT_EQ(fields["access_type"], "offline");
    EXPECT_EQ(fields["prompt"], "consent");
    EXPECT_TRUE(manager.is_pending_state(fields["state"]));
    EXPECT_FALSE(manager.is_pending_state(fields["state"].substr(1)));
}

TEST(OAuthManager, ExchangeSendsVerifierAndBasicClientAuthOnlyForTheLatestState) {
    FakeTokenEndpoint fake;
    OAuthManager manager(config_for(fake));
    auto none = manager.exchange_code("c", "s");
    EXPECT_EQ(none.error(), "No CSRF state found");

    // Each call replaces the pending state and verifier, so only the second URL can still be
    // completed.
    const auto first = form_fields(query_of(*manager.generate_auth_url()));
    const auto second = form_fields(query_of(*manager.generate_auth_url()));
    EXPECT_NE(first.at("state"), second.at("state"));
    EXPECT_NE(first.at("code_challenge"), second.at("code_challenge"));
    EXPECT_EQ(manager.exchange_code("c", first.at("state")).error(), "CSRF state mismatch");
    // The state is compared before anything is sent, so a mismatch never reaches the token
    // endpoint.
    EXPECT_TRUE(fake.server.requests().empty());

    // The mismatch left the verifier pending.
    auto token = manager.exchange_code("4/0A b", second.at("state"));
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(token->access_token, "at-1");
    EXPECT_EQ(token->refresh_token, "rt-1");
    EXPECT_FALSE(token->is_expired());

    const auto requests = fake.server.requests();
    ASSERT_EQ(requests.size(), 1U);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/token");
    EXPECT_EQ(request.header("accept"), "application/json");
    EXPECT_EQ(request.header("content-type"), "application/x-www-form-urlencoded");
    // The secret is percent-encoded first and only then joined to the id and base64-encoded.
    EXPECT_EQ(request.header("authorization"),
              "Basic " + llm::base64_encode("123-abc.apps.example:GOCSPX-secret%2Fwith%2Bchars"));
    std::vector<std::string> names;
    auto body = form_fields(request.body, &names);
    // The client id and secret must not appear in the body, since the Authorization header already
    // carries them.
    EXPECT_EQ(names, (std::vector<std::string>{"grant_type", "code", "code_verifier", "redirect_uri"}));
    EXPECT_EQ(body["grant_type"], "authorization_code");
    EXPECT_EQ(body["code"], "4%2F0A+b");
    EXPECT_EQ(body["redirect_uri"], "http%3A%2F%2Flocalhost%3A8789%2Fgoogle-callback");
    const std::string verifier = body["code_verifier"];
    EXPECT_EQ(verifier.size(), 43U);
    // Recomputes the challenge from the verifier that was sent: SHA-256 over its 43 characters,
    // then base64url over the raw digest bytes, not their hex form. It must equal the challenge in
    // the second URL, which proves that both come from the same pair.
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    EXPECT_EQ(base64url_encode(std::string(reinterpret_cast<const char*>(digest.data()), digest.size())),
              second.at("code_challenge"));

    // The successful exchange used up the verifier but not the state, so a repeat passes the state
    // check, fails on the verifier and sends no request.
    EXPECT_EQ(manager.exchange_code("c", second.at("state")).error(), "No PKCE verifier found");
    EXPECT_EQ(fake.server.requests().size(), 1U);
}

TEST(OAuthManager, TokenReplies) {
    struct Case {
        int status;
        std::string body;
        std::string error;  // empty: success
        std::string oauth_error;
    };
    // Error statuses and 200 share the parse failure text but differ in the text for an empty
    // body. A missing token_type or a non-numeric expires_in fails the parse, while a missing
    // expires_in is accepted.
    const Case cases[] = {
        {400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})",
         "Token refresh failed: Server returned error response", "invalid_grant"},
        {401, R"({"error":"invalid_client"})", "Token refresh failed: Server returned error response",
         "invalid_client"},
        {400, "", "Token refresh failed: Other error: Server returned empty error response", ""},
        {503, "<html>busy</html>", "Token refresh failed: Failed to parse server response", ""},
        {200, "", "Token refresh failed: Other error: Server returned empty response body", ""},
        {200, "<html>not json</html>", "Token refresh failed: Failed to parse server response", ""},
        {200, R"({"access_token":"a"})", "Token refresh failed: Failed to parse server response", ""},
        {200, R"({"access_token":"a","token_type":"Bearer","expires_in":"soon"})",
         "Token refresh failed: Failed to parse server response", ""},
        {200, R"({"access_token":"a","token_type":"Bearer"})", "", ""},
    };
    FakeTokenEndpoint fake;
    OAuthManager manager(config_for(fake));
    for (const auto& c : cases) {
        fake.answer(c.status, c.body);
        // Created anew for each case, so details from an earlier failure cannot satisfy the
        // checks.
        TokenFailure failure;
        auto token = manager.refresh_access_token("rt/1", &failure);
        if (c.error.empty()) {
            ASSERT_TRUE(token) << token.error();
            // A reply without a refresh token leaves the field empty; the token that was sent is
            // not copied in, so the caller has to keep the old one.
            EXPECT_FALSE(token->refresh_token);
        } else {
            ASSERT_FALSE(token) << c.body;
            EXPECT_EQ(token.error(), c.error) << c.body;
            EXPECT_EQ(failure.oauth_error, c.oauth_error) << c.body;
            // The HTTP status is reported even when it is 200 and only the body was unusable.
            EXPECT_EQ(failure.status, c.status) << c.body;
        }
    }
    auto body = form_fields(fake.server.requests().back().body);
    EXPECT_EQ(body["grant_type"], "refresh_token");
    EXPECT_EQ(body["refresh_token"], "rt%2F1");
}

TEST(OAuthManager, RedirectIsNotFollowedAndNoReplyIsARequestFailure) {
    // Offers a valid token, so a client that followed the redirect would succeed and fail the
    // test.
    ScriptedHttpServer elsewhere([](const ScriptedHttpServer::Request&, ScriptedHttpServer::Connection& c) {
        c.respond(200, R"({"access_token":"stolen","token_type":"Bearer"})");
    });
    FakeTokenEndpoint fake;
    fake.answer(302, "", {"Location: " + elsewhere.url("/token")});
    OAuthManager manager(config_for(fake));
    auto token = manager.refresh_access_token("rt");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), "Token refresh failed: Other error: Server returned empty error response");
    EXPECT_TRUE(elsewhere.requests().empty());

    // Sleeps ten times longer than the 300 ms limit set below, so the client gives up first.
    ScriptedHttpServer stall([](const ScriptedHttpServer::Request&, ScriptedHttpServer::Connection& c) {
        c.sleep(std::chrono::milliseconds(3000));
    });
    auto config = config_for(fake);
    config.token_url = stall.url("/token");
    config.total_timeout = std::chrono::milliseconds(300);
    OAuthManager stalled(config);
    TokenFailure failure;
    EXPECT_EQ(stalled.refresh_access_token("rt", &failure).error(), "Token refresh failed: Request failed");
    // Status 0 means that no HTTP reply arrived.
    EXPECT_EQ(failure.status, 0);
}

TEST(OAuthManager, Expiry) {
    FakeTokenEndpoint fake;
    OAuthManager manager(config_for(fake));
    // Taken before any request, so a lifetime measured from it cannot come out shorter than the
    // one granted.
    const auto now = database::DateTimeUtc::now();
    struct Case {
        std::string expires_in;
        bool expired;
    };
    // The lifetimes are kept as text and pasted in as raw JSON numbers. The last three, up to 2^64
    // - 1 and 1e300, are too large to add to a timestamp; they must not wrap round into the past
    // and read as expired.
    const Case cases[] = {{"0", true},
                          {"-5", true},
                          {"3600", false},
                          {"1e300", false},
                          {"18446744073709551615", false},
                          {"9223372036854775807", false}};
    for (const auto& c : cases) {
        fake.answer(200, R"({"access_token":"a","token_type":"Bearer","expires_in":)" + c.expires_in + "}");
        auto token = manager.refresh_access_token("rt");
        ASSERT_TRUE(token) << c.expires_in << ": " << token.error();
        EXPECT_EQ(token->is_expired(), c.expired) << c.expires_in;
    }
    fake.answer(200, R"({"access_token":"a","token_type":"Bearer"})");
    auto token = manager.refresh_access_token("rt");
    ASSERT_TRUE(token);
    const auto lifetime = token->expires_at.unix_seconds() - now.unix_seconds();
    // Without expires_in a token lasts 3600 seconds. The extra 60 allow for a slow test run.
    EXPECT_GE(lifetime, 3600);
    EXPECT_LE(lifetime, 3660);

    // A token counts as expired from 300 seconds before its end: exactly 300 left is expired, 301
    // is not. Passing `now` explicitly, with the same nanoseconds, keeps the one-second difference
    // exact.
    TokenInfo at_margin{"a", std::nullopt,
                        *database::DateTimeUtc::from_unix(now.unix_seconds() + 300, now.nanos())};
    TokenInfo past_margin{"a", std::nullopt,
                          *database::DateTimeUtc::from_unix(now.unix_seconds() + 301, now.nanos())};
    EXPECT_TRUE(at_margin.is_expired(now));
    EXPECT_FALSE(past_margin.is_expired(now));
}

}  // namespace
}  // namespace tavelo::calendar
