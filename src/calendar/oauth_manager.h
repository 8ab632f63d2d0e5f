#pragma once

// The Google sign-in client: OAuth 2.0 for an installed application with PKCE (S256) and a loopback
// redirect. It builds the authorisation URL, keeps the verifier and state of the pending attempt, and
// exchanges or refreshes tokens at the token endpoint. It stores no tokens itself.

#include "database/date_time_utc.h"
#include "util/result.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo::calendar {

inline constexpr std::string_view kRedirectUri = "http://localhost:8789/google-callback";

struct TokenInfo {
    std::string access_token;
    std::optional<std::string> refresh_token;
    database::DateTimeUtc expires_at;

    // Expired when `expires_at` is at or before `now` plus the 300 s margin.
    bool is_expired(database::DateTimeUtc now) const;
    bool is_expired() const { return is_expired(database::DateTimeUtc::now()); }
};

struct OAuthConfig {
    std::string client_id;
    std::string client_secret;
    std::string auth_url;   // Google's .../o/oauth2/v2/auth
    std::string token_url;  // Google's .../token
    // The host of the scope URIs.
    std::string scope_host = "https://www.googleapis.com";
    std::string redirect_uri = std::string(kRedirectUri);
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{60'000};
};

// What a failed token request said, for the sync's sign-out rule.
struct TokenFailure {
    std::string oauth_error;  // the reply's "error" (for example "invalid_grant"), empty when none
    long status = 0;          // 0 when no reply arrived
};

class OAuthManager {
public:
    explicit OAuthManager(OAuthConfig config);

    // A new verifier and state replace the pending ones.
    util::Result<std::string> generate_auth_url();
    // Checks `state` against the pending one in constant time and consumes the verifier.
    util::Result<TokenInfo> exchange_code(std::string_view code, std::string_view state,
                                          TokenFailure* failure = nullptr);
    util::Result<TokenInfo> refresh_access_token(std::string_view refresh_token,
                                                 TokenFailure* failure = nullptr);

    // True while `state` is the pending one (the callback server accepts only that one).
    bool is_pending_state(std::string_view state) const;

private:
    util::Result<TokenInfo> request_token(std::string body, TokenFailure* failure) const;

    OAuthConfig config_;
    mutable std::mutex verifier_mutex_;
    std::optional<std::string> pkce_verifier_;
    mutable std::mutex state_mutex_;
    std::optional<std::string> csrf_state_;
};

// Built from the deployment's client id, secret and Google hosts.
std::shared_ptr<OAuthManager> init_oauth_manager();

}  // namespace tavelo::calendar
