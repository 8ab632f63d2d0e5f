/*
 * Turns text header lines and a body into a single POST on an HttpClient made for that call, then
 * reduces the answer to status and body. Redirects are not followed and both body limits are
 * equal, so a reply is handed back in the same way whatever its status. A separate helper turns a
 * status into text.
 */
#include "net/http_post.h"

#include <fmt/format.h>

using tavelo::util::Result;

namespace tavelo::net {
namespace {

// "Name: value" as the shared client takes it.
HttpHeader split_header(std::string_view line) {
    // Only the first colon splits: "X-Time: 10:30" gives the value "10:30". A line without a colon
    // becomes a name with an empty value.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return HttpHeader{std::string(line), {}};
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    return HttpHeader{std::string(line.substr(0, colon)), std::string(value)};
}

}  // namespace

// The client is local to the call, so no one can cancel it; the connect limit and
// `overall_timeout` bound the wait. A reply of 500 is a normal result with status 500, while an
// error means that no response head arrived.
Result<PostResponse> http_post(const TransferSettings& client, const std::string& url,
                               const std::vector<std::string>& headers, std::string_view body,
                               std::chrono::milliseconds overall_timeout) {
    HttpClientOptions options;
    options.connect_timeout = client.connect_timeout;
    options.total_timeout = overall_timeout;
    // At 0 the client returns a 302 as the response itself.
    options.max_redirects = 0;
    options.max_body_bytes = kMaxResponseBodyBytes;
    // Without this line a body outside 2xx would be cut at the client's default of 2048 bytes.
    options.max_error_body_bytes = kMaxResponseBodyBytes;
    const HttpClient sender(options);
    std::vector<HttpHeader> request_headers;
    request_headers.reserve(headers.size());
    for (const auto& header : headers) request_headers.push_back(split_header(header));
    auto sent = sender.post(url, std::move(request_headers), std::string(body));
    if (!sent) return std::move(sent).take_error();
    return PostResponse{sent->status, std::move(sent->body)};
}

// The list is separate from `canonical_reason` and differs from it: 422 has a phrase there but
// gives just "422" here.
std::string status_text(long status) {
    const char* reason = nullptr;
    switch (status) {
        case 200: reason = "OK"; break;
        case 201: reason = "Created"; break;
        case 202: reason = "Accepted"; break;
        case 204: reason = "No Content"; break;
        case 206: reason = "Partial Content"; break;
        case 301: reason = "Moved Permanently"; break;
        case 302: reason = "Found"; break;
        case 303: reason = "See Other"; break;
        case 304: reason = "Not Modified"; break;
        case 307: reason = "Temporary Redirect"; break;
        case 308: reason = "Permanent Redirect"; break;
        case 400: reason = "Bad Request"; break;
        case 401: reason = "Unauthorized"; break;
        case 403: reason = "Forbidden"; break;
        case 404: reason = "Not Found"; break;
        case 405: reason = "Method Not Allowed"; break;
        case 408: reason = "Request Timeout"; break;
        case 409: reason = "Conflict"; break;
        case 410: reason = "Gone"; break;
        case 413: reason = "Payload Too Large"; break;
        case 416: reason = "Range Not Satisfiable"; break;
        case 429: reason = "Too Many Requests"; break;
        case 500: reason = "Internal Server Error"; break;
        case 501: reason = "Not Implemented"; break;
        case 502: reason = "Bad Gateway"; break;
        case 503: reason = "Service Unavailable"; break;
        case 504: reason = "Gateway Timeout"; break;
        default: break;
    }
    return reason ? fmt::format("{} {}", status, reason) : fmt::format("{}", status);
}

}  // namespace tavelo::net
