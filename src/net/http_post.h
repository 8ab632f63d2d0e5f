#pragma once

#include "net/http_client.h"
#include "util/result.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::net {

// Settings shared by the posts and downloads of one caller. Owned by the caller; transfers only read it.
struct TransferSettings {
    std::chrono::milliseconds connect_timeout{10'000};
};

struct PostResponse {
    long status = 0;
    std::string body;  // at most kMaxResponseBodyBytes
};

inline constexpr std::size_t kMaxResponseBodyBytes = 64 * 1024;

// One POST through the shared client, without redirects; https only (loopback may use http). The error
// is the transport's text.
util::Result<PostResponse> http_post(const TransferSettings& client, const std::string& url,
                                     const std::vector<std::string>& headers, std::string_view body,
                                     std::chrono::milliseconds overall_timeout);

// "404 Not Found"; the bare number when the reason phrase is not a standard one.
std::string status_text(long status);

}  // namespace tavelo::net
