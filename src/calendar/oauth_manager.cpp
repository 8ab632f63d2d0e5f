/*
 * Runs the browser sign-in as two calls and keeps what links them. generate_auth_url makes a
 * verifier and a state, puts the verifier's hash and the state into the URL and stores both
 * values; exchange_code must follow on the same object, where it matches the state, takes the
 * verifier out and posts it with the code. A refresh needs neither stored value. Both token calls
 * meet in request_token, whose successful reply becomes a TokenInfo with an absolute expiry date.
 * Verifier and state each have their own mutex, and the two are not held together.
 */
#include "calendar/oauth_manager.h"
#include "util/json_limits.h"

#include "calendar/url_encoding.h"
#include "core/logging/log.h"
#include "llm/trace_encoding.h"
#include "net/http_client.h"
#include "platform/deployment_settings.h"
#include "util/json.h"
#include "util/random_token.h"

#include <openssl/sha.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cstdint>

using tavelo::util::constant_time_equal;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::parse_json_bounded;
using tavelo::util::Result;

namespace tavelo::calendar {

using net::HttpClient;
using net::HttpClientOptions;
using platform::deployment_settings;

namespace {
constexpr std::string_view kLogTarget = "app_lib::calendar::oauth";

// Used when the reply has no expires_in, or a null one.
constexpr std::int64_t kDefaultLifetimeSeconds = 3600;
// Subtracted in effect by is_expired: a token granted for 3600 s counts as expired once 3300 s
// have passed.
constexpr std::int64_t kExpiryMarginSeconds = 300;
// A larger lifetime is read as this one: the date stays representable and the token is refreshed yearly.
constexpr std::int64_t kMaxLifetimeSeconds = 365LL * 24 * 3600;

// getrandom may deliver fewer bytes than asked, or -1 when a signal interrupts it, so the loop
// advances by what arrived and asks again for the remainder.
std::string random_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        const auto got = getrandom(bytes.data() + filled, count - filled, 0);
        if (got > 0) filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

// Hashes the verifier's text, not the random bytes behind it, because the token endpoint
// recomputes the hash from the text it is sent. The 32-byte digest gives 43 characters.
std::string s256_challenge(std::string_view verifier) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// A shallow test for an empty or relative endpoint; it does not parse the URL. Callers run it
// before building a request, so a configuration gap gets its own message instead of a network
// error.
Result<void> check_url(const std::string& url) {
    if (url.empty()) return make_error("Google sign-in is not configured: an endpoint is empty");
    if (url.find("://") == std::string::npos) return make_error("relative URL without a base");
    return {};
}

// Clamping first keeps the addition from overflowing. If the date still cannot be represented the
// result is the current time, which is_expired reports as expired at once, so the token is not
// trusted for longer than known.
database::DateTimeUtc expiry_after(std::int64_t seconds) {
    const auto now = database::DateTimeUtc::now();
    seconds = std::clamp<std::int64_t>(seconds, 0, kMaxLifetimeSeconds);
    auto at = database::DateTimeUtc::from_unix(now.unix_seconds() + seconds, now.nanos());
    return at ? *at : now;
}

// access_token and token_type must be strings or the whole reply is refused, though the type's
// value is not kept. refresh_token may be absent or null, which leaves the optional empty; a
// caller that refreshes must then hold on to the token it already has.
Result<TokenInfo> read_token_reply(const std::string& body) {
    Json reply = parse_json_bounded(body);
    if (reply.is_discarded() || !reply.is_object()) return make_error("Failed to parse server response");
    const auto access = reply.find("access_token");
    const auto type = reply.find("token_type");
    if (access == reply.end() || !access->is_string() || type == reply.end() || !type->is_string()) {
        return make_error("Failed to parse server response");
    }
    TokenInfo info;
    info.access_token = access->get<std::string>();
    if (const auto refresh = reply.find("refresh_token"); refresh != reply.end() && !refresh->is_null()) {
        if (!refresh->is_string()) return make_error("Failed to parse server response");
        info.refresh_token = refresh->get<std::string>();
    }
    std::int64_t lifetime = kDefaultLifetimeSeconds;
    if (const auto expires = reply.find("expires_in"); expires != reply.end() && !expires->is_null()) {
        if (expires->is_number_unsigned()) {
            const auto value = expires->get<std::uint64_t>();
            // Compared while still unsigned: a value above the signed 64-bit range would otherwise
            // turn negative in the cast.
            lifetime = value > static_cast<std::uint64_t>(kMaxLifetimeSeconds)
                           ? kMaxLifetimeSeconds
                           : static_cast<std::int64_t>(value);
        } else if (expires->is_number_integer()) {
            lifetime = 0;  // negative: already expired
        } else if (expires->is_number_float()) {
            const double value = expires->get<double>();
            // The upper bound is tested before the cast, since converting an out-of-range double
            // to an integer is undefined. 3599.9 becomes 3599; zero and negative values become 0.
            lifetime = value >= static_cast<double>(kMaxLifetimeSeconds) ? kMaxLifetimeSeconds
                       : value > 0                                       ? static_cast<std::int64_t>(value)
                                                                         : 0;
        } else {
            return make_error("Failed to parse server response");
        }
    }
    info.expires_at = expiry_after(lifetime);
    return info;
}

}  // namespace

// With now at 1000 s the limit is 1300 s, so a token ending at 1300 is expired and one ending at
// 1301 is not, given equal nanoseconds. A limit that cannot be represented counts as expired.
bool TokenInfo::is_expired(database::DateTimeUtc now) const {
    auto limit = database::DateTimeUtc::from_unix(now.unix_seconds() + kExpiryMarginSeconds, now.nanos());
    return !limit || expires_at <= *limit;
}

OAuthManager::OAuthManager(OAuthConfig config) : config_(std::move(config)) {
    LOG_INFO("✅ Using Desktop app OAuth flow with PKCE + client_secret");
    LOG_INFO("   (Google requires client_secret even for Desktop apps)");
}

Result<std::string> OAuthManager::generate_auth_url() {
    // An empty deployment value turns the service off.
    if (config_.client_id.empty() || config_.client_secret.empty()) {
        return make_error("Google sign-in is not configured for this installation");
    }
    for (const auto* url : {&config_.auth_url, &config_.token_url, &config_.redirect_uri}) {
        if (auto checked = check_url(*url); !checked) return std::move(checked).take_error();
    }
    // 32 random bytes encode to 43 characters, the shortest verifier PKCE allows, so the count
    // must not be lowered. The 16 bytes of the state give 22 characters.
    std::string verifier = base64url_encode(random_bytes(32));
    const std::string challenge = s256_challenge(verifier);
    std::string state = base64url_encode(random_bytes(16));

    // Two scopes in one parameter, parted by a blank that form_url_encode writes as "+".
    const std::string scope =
        config_.scope_host + "/auth/calendar.readonly " + config_.scope_host + "/auth/userinfo.email";
    // prompt=consent: Google then issues a refresh token on every sign-in, a reconnect included.
    const std::pair<std::string_view, std::string_view> params[] = {
        {"response_type", "code"},
        {"client_id", config_.client_id},
        {"state", state},
        {"code_challenge", challenge},
        {"code_challenge_method", "S256"},
        {"redirect_uri", config_.redirect_uri},
        {"scope", scope},
        {"access_type", "offline"},
        {"prompt", "consent"},
    };
    std::string url = config_.auth_url;
    // An endpoint that already carries a query is extended with "&" instead of getting a second
    // "?".
    char separator = url.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [name, value] : params) {
        url += separator;
        url += form_url_encode(name);
        url += '=';
        url += form_url_encode(value);
        separator = '&';
    }
    {
        // Stored only now that the URL is complete: params holds views into state, so moving it
        // earlier would leave them pointing at a moved-from string. An early error return above
        // also leaves the previous attempt's values in place.
        std::lock_guard lock(verifier_mutex_);
        pkce_verifier_ = std::move(verifier);
    }
    {
        std::lock_guard lock(state_mutex_);
        csrf_state_ = std::move(state);
    }
    LOG_INFO("Generated OAuth URL with PKCE for Google Calendar");
    return url;
}

// False before the first generate_auth_url. It only compares and consumes nothing, so it can be
// asked repeatedly.
bool OAuthManager::is_pending_state(std::string_view state) const {
    std::lock_guard lock(state_mutex_);
    return csrf_state_ && constant_time_equal(*csrf_state_, state);
}

// The state is matched before the verifier is touched, so a call with a wrong state leaves the
// pending attempt usable. The errors returned before the request leave failure unchanged, its
// status still 0 if the caller passed a fresh one.
Result<TokenInfo> OAuthManager::exchange_code(std::string_view code, std::string_view state,
                                              TokenFailure* failure) {
    LOG_INFO("Starting token exchange - code length: {}, state length: {}", code.size(), state.size());
    std::optional<std::string> stored;
    {
        std::lock_guard lock(state_mutex_);
        stored = csrf_state_;
    }
    if (!stored) return make_error("No CSRF state found");
    if (!constant_time_equal(*stored, state)) {
        LOG_ERROR("CSRF state mismatch!");
        return make_error("CSRF state mismatch");
    }
    LOG_INFO("CSRF state validated successfully");
    std::optional<std::string> verifier;
    {
        std::lock_guard lock(verifier_mutex_);
        // Swapping with an empty optional reads and clears the verifier under one lock, so of two
        // concurrent calls one gets it and the other ends with the error below. A failed exchange
        // does not put it back; a new URL is needed.
        verifier.swap(pkce_verifier_);
    }
    if (!verifier) return make_error("No PKCE verifier found");
    LOG_INFO("PKCE verifier retrieved");
    for (const auto* url : {&config_.auth_url, &config_.token_url, &config_.redirect_uri}) {
        if (auto checked = check_url(*url); !checked) return std::move(checked).take_error();
    }
    LOG_INFO("OAuth client configured - redirect URI: {}", config_.redirect_uri);
    LOG_INFO("Sending token exchange request to Google...");
    std::string body = "grant_type=authorization_code&code=" + form_url_encode(code) +
                       "&code_verifier=" + form_url_encode(*verifier) +
                       "&redirect_uri=" + form_url_encode(config_.redirect_uri);
    auto token = request_token(std::move(body), failure);
    if (!token) {
        LOG_ERROR("❌ Token exchange failed!");
        LOG_ERROR("Error message: {}", token.error());
        return make_error("Token exchange failed: " + token.error());
    }
    LOG_INFO("✅ Token exchange successful");
    LOG_INFO("Successfully exchanged authorization code for access token");
    return token;
}

// The redirect URI is not checked here because a refresh request does not send it.
Result<TokenInfo> OAuthManager::refresh_access_token(std::string_view refresh_token, TokenFailure* failure) {
    for (const auto* url : {&config_.auth_url, &config_.token_url}) {
        if (auto checked = check_url(*url); !checked) return std::move(checked).take_error();
    }
    auto token =
        request_token("grant_type=refresh_token&refresh_token=" + form_url_encode(refresh_token), failure);
    if (!token) return make_error("Token refresh failed: " + token.error());
    LOG_INFO("Successfully refreshed access token");
    return token;
}

// Shared by exchange and refresh, which supply only the grant's own fields; the client
// authenticates through the Authorization header, not the body.
Result<TokenInfo> OAuthManager::request_token(std::string body, TokenFailure* failure) const {
    HttpClientOptions options;
    options.connect_timeout = config_.connect_timeout;
    options.total_timeout = config_.total_timeout;
    options.max_redirects = 0;  // a redirect is a failed reply, never followed
    options.max_error_body_bytes = 64 * 1024;
    const HttpClient client(options);
    // Id and secret are form-encoded before they are joined, as OAuth 2.0 asks for Basic
    // authentication. A ":" inside either becomes "%3A", so the joining colon stays the only one.
    const std::string credentials =
        llm::base64_encode(form_url_encode(config_.client_id) + ":" + form_url_encode(config_.client_secret));
    auto response = client.post(config_.token_url,
                                {{"Accept", "application/json"},
                                 {"Content-Type", "application/x-www-form-urlencoded"},
                                 {"Authorization", "Basic " + credentials}},
                                std::move(body));
    if (!response || response->body_error) return make_error("Request failed");
    // Set once a reply is complete, for success and failure alike; a transport or body error
    // returns earlier and leaves it as it was.
    if (failure) failure->status = response->status;
    if (response->status != 200) {
        if (response->body.empty()) return make_error("Other error: Server returned empty error response");
        Json reply = parse_json_bounded(response->body);
        const auto error = reply.is_object() ? reply.find("error") : reply.end();
        if (!reply.is_object() || error == reply.end() || !error->is_string()) {
            return make_error("Failed to parse server response");
        }
        // The returned text stays general, so a caller that must tell "invalid_grant" from other
        // refusals has to pass failure and read it here.
        if (failure) failure->oauth_error = error->get<std::string>();
        return make_error("Server returned error response");
    }
    if (response->body.empty()) return make_error("Other error: Server returned empty response body");
    return read_token_reply(response->body);
}

// Scope host, redirect URI and time-outs keep the defaults of OAuthConfig. Empty settings are
// accepted at this point and reported by the calls that need them.
std::shared_ptr<OAuthManager> init_oauth_manager() {
    const auto& settings = deployment_settings();
    OAuthConfig config;
    config.client_id = settings.google_client_id;
    config.client_secret = settings.google_client_secret;
    config.auth_url = settings.google_auth_url;
    config.token_url = settings.google_token_url;
    return std::make_shared<OAuthManager>(std::move(config));
}

}  // namespace tavelo::calendar
