#pragma once

#include "util/result.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::net {

enum class HttpMethod { Get, Post };

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    // A body outside 2xx is kept only up to `max_error_body_bytes`; this says it was cut there.
    bool body_truncated = false;
    // The head arrived but the body could not be read (time-out, too large, cancelled, connection lost).
    std::optional<std::string> body_error;

    bool is_success() const { return status >= 200 && status <= 299; }
    // "503 Service Unavailable".
    std::string status_text() const;
};

struct HttpClientOptions {
    std::chrono::milliseconds connect_timeout{10'000};
    // Whole request, redirects included.
    std::optional<std::chrono::milliseconds> total_timeout;
    // Applies to sending the request and receiving the response head, then again to reading the body.
    std::optional<std::chrono::milliseconds> phase_timeout;
    std::size_t max_body_bytes = 16 * 1024 * 1024;
    std::size_t max_error_body_bytes = 2048;
    int max_redirects = 10;
};

// A blocking HTTP client over libcurl. Only https URLs are reached, and plain http only on loopback
// hosts; redirects are followed by hand so that every hop passes the same rule and an "Authorization"
// header never crosses to another origin. Every transfer can be aborted with `cancel`.
// One client may serve several threads at once; the caller owns it and keeps it alive while it sends.
class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // An error means no response head arrived (refused URL, no connection, TLS, time-out, cancel).
    util::Result<HttpResponse> send(const HttpRequest& request) const;
    util::Result<HttpResponse> get(std::string url, std::vector<HttpHeader> headers = {}) const;
    util::Result<HttpResponse> post(std::string url, std::vector<HttpHeader> headers, std::string body) const;

    // Aborts the transfers in flight and refuses later ones.
    void cancel() { cancelled_.store(true); }
    bool cancelled() const { return cancelled_.load(); }

    const HttpClientOptions& options() const { return options_; }

private:
    HttpClientOptions options_;
    std::atomic<bool> cancelled_{false};
};

// libcurl's process-wide set-up; called before any thread uses curl, idempotent.
void ensure_curl_initialized();

// The standard reason phrase of a status code, or "<unknown status code>".
std::string_view canonical_reason(long status);

}  // namespace tavelo::net
