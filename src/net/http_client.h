#pragma once

#include "util/result.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::outbound {

// Settings shared by the transfers of one caller. Owned by the caller; transfers only read it.
struct HttpClient {
    std::chrono::milliseconds connect_timeout{10'000};
};

struct HttpResponse {
    long status = 0;
    std::string body;  // cut at kMaxResponseBodyBytes
};

inline constexpr std::size_t kMaxResponseBodyBytes = 64 * 1024;

// One POST without redirects; https only (loopback may use http). The error is the transport's text.
Result<HttpResponse> http_post(const HttpClient& client, const std::string& url,
                               const std::vector<std::string>& headers, std::string_view body,
                               std::chrono::milliseconds overall_timeout);

// "404 Not Found"; the bare number when the reason phrase is not a standard one.
std::string status_text(long status);

// libcurl's process-wide set-up; called before any thread uses curl, idempotent.
void ensure_curl_initialized();

}  // namespace tavelo::outbound
