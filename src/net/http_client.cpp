/*
 * Sends blocking GET and POST requests through libcurl and follows redirects in its own loop.
 * `send` checks the headers and fixes one deadline, then gives each hop a new easy handle and a
 * new Transfer. While libcurl runs, the callbacks fill that Transfer with status, Location and
 * body, and stop it on a cancel, a time-out or a full body. Afterwards `send` reads the Transfer:
 * without a complete head it returns an error, a redirect starts the next hop, and another head
 * becomes an HttpResponse.
 */
#include "net/http_client.h"

#include "platform/sigpipe_guard.h"
#include "platform/url_policy.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;

namespace tavelo::net {

using platform::check_outbound_url;
using platform::resolve_url;
using platform::url_origin;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kTimedOut = "operation timed out";
constexpr std::string_view kCancelled = "request cancelled";

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
// std::tolower is undefined for a negative char, hence the casts.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// 300 and 304 are left out, so they go back to the caller as ordinary responses.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One hop of a request: what the callbacks see and decide.
struct Transfer {
    const HttpClient* client = nullptr;
    std::size_t max_body = 0;
    std::size_t max_error_body = 0;
    std::optional<std::chrono::milliseconds> phase_timeout;
    std::optional<Clock::time_point> deadline;  // the whole request

    // Restarted by on_header when the head is complete, which gives the body a phase of its own.
    Clock::time_point phase_start = Clock::now();
    long status = 0;
    bool head_done = false;
    std::optional<std::string> location;
    std::string body;

    bool error_body_cut = false;
    bool too_large = false;
    bool timed_out = false;
    bool cancelled = false;
};

// libcurl calls this once per header line, without a terminating zero. "HTTP/1.1 200 OK" gives 200
// from the digits after the first space. Returning anything but the full length would make libcurl
// fail the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    if (line.starts_with("HTTP/")) {
        // A new status line: an interim 1xx head may come before the real one.
        t.status = 0;
        t.location.reset();
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            long code = 0;
            for (std::size_t i = space + 1;
                 i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
                code = code * 10 + (line[i] - '0');
            t.status = code;
        }
    } else if (line.empty()) {
        // When a 103 head is followed by a 200 head, only the blank line of the second counts.
        if (t.status >= 200) {
            t.head_done = true;
            t.phase_start = Clock::now();
        }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        if (iequals(line.substr(0, colon), "location")) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            t.location = std::string(value);
        }
    }
    return length;
}

// `body` never grows past the limit picked by the status, so the subtraction cannot wrap. With a
// limit of 2048 and 2000 bytes held, a chunk of 100 adds 48 and stops the transfer, while a chunk
// of 48 fits exactly.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const bool success = t.status >= 200 && t.status <= 299;
    const std::size_t limit = success ? t.max_body : t.max_error_body;
    if (t.body.size() + length > limit) {
        t.body.append(data, limit - t.body.size());
        if (success)
            t.too_large = true;
        else
            t.error_body_cut = true;
        return 0;  // stop reading: nothing more is wanted
    }
    t.body.append(data, length);
    return length;
}

// libcurl calls this regularly, also while no data moves, so a cancel or time-out reaches a silent
// connection too. A nonzero return aborts the transfer. Cancel is tested first and wins when both
// apply.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.client->cancelled()) {
        t.cancelled = true;
        return 1;
    }
    const auto now = Clock::now();
    if ((t.deadline && now >= *t.deadline) || (t.phase_timeout && now - t.phase_start >= *t.phase_timeout)) {
        t.timed_out = true;
        return 1;
    }
    return 0;
}

// The flags come before the curl code, because a stop made by a callback shows there only as a
// generic abort or write error.
std::string describe_failure(const Transfer& t, CURLcode code, const char* detail) {
    if (t.cancelled) return std::string(kCancelled);
    if (t.timed_out || code == CURLE_OPERATION_TIMEDOUT) return std::string(kTimedOut);
    if (t.too_large) return fmt::format("response body exceeds {} bytes", t.max_body);
    std::string text = curl_easy_strerror(code);
    if (detail && *detail) text += fmt::format(" ({})", detail);
    return text;
}

// Keeps each header on one line: a value such as "a\r\nX: 1" would otherwise add a second header.
// A zero byte would cut the line short, since it is passed on as a C string.
Result<void> check_headers(const std::vector<HttpHeader>& headers) {
    for (const auto& header : headers) {
        auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
        if (std::any_of(header.name.begin(), header.name.end(), bad) ||
            std::any_of(header.value.begin(), header.value.end(), bad) || header.name.empty() ||
            header.name.find(':') != std::string::npos)
            return make_error(fmt::format("invalid header {}", header.name));
    }
    return ok_result();
}

}  // namespace

std::string HttpResponse::status_text() const {
    return fmt::format("{} {}", status, canonical_reason(status));
}

HttpClient::HttpClient(HttpClientOptions options) : options_(options) { ensure_curl_initialized(); }

Result<HttpResponse> HttpClient::get(std::string url, std::vector<HttpHeader> headers) const {
    return send(HttpRequest{HttpMethod::Get, std::move(url), std::move(headers), {}});
}

Result<HttpResponse> HttpClient::post(std::string url, std::vector<HttpHeader> headers,
                                      std::string body) const {
    return send(HttpRequest{HttpMethod::Post, std::move(url), std::move(headers), std::move(body)});
}

// Once the head has arrived, a failure is no longer an error: it goes into `body_error`, beside
// the status and the bytes read so far.
Result<HttpResponse> HttpClient::send(const HttpRequest& original) const {
    if (auto checked = check_headers(original.headers); !checked) return std::move(checked).take_error();

    // Fixed before the loop so that all hops share it: with 5000 ms in total and 3000 ms spent on
    // the first hop, the second gets 2000 ms.
    std::optional<Clock::time_point> deadline;
    if (options_.total_timeout) deadline = Clock::now() + *options_.total_timeout;

    HttpRequest request = original;
    const std::string first_origin = url_origin(request.url);
    for (int hop = 0;; ++hop) {
        if (cancelled()) return make_error(std::string(kCancelled));
        if (auto allowed = check_outbound_url(request.url); !allowed) return std::move(allowed).take_error();

        std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
        if (!easy) return make_error("could not create a transfer");
        CURL* h = easy.get();

        Transfer t;
        t.client = this;
        t.max_body = options_.max_body_bytes;
        t.max_error_body = options_.max_error_body_bytes;
        t.phase_timeout = options_.phase_timeout;
        t.deadline = deadline;

        std::unique_ptr<curl_slist, ListDeleter> header_list;
        // curl_slist_append returns the same head once the list is not empty. Without the release,
        // `reset` would free the very list it has just been given.
        auto add_header = [&](const std::string& line) {
            curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
            if (next) {
                (void)header_list.release();
                header_list.reset(next);
            }
        };
        for (const auto& header : request.headers) add_header(header.name + ": " + header.value);
        add_header("Expect:");  // no 100-continue round trip for large bodies

        char error_detail[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_detail);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // the body limit applies to the decoded bytes
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
        // The progress callback is off by default; without this line neither `cancel` nor the
        // phase time-out could stop a running transfer.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            // Must come before the option is set, because libcurl takes 0 as no time-out at all. A
            // remainder under one millisecond is cut to 0 and ends here too.
            if (left.count() <= 0) return make_error(std::string(kTimedOut));
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        }
        if (request.method == HttpMethod::Post) {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            // libcurl reads the body from this memory without copying it, so `request.body` must
            // not change before the transfer ends. The explicit size lets it contain zero bytes.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        } else {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        }

        CURLcode code;
        {
            platform::SigpipeGuard
                no_sigpipe;  // with CURLOPT_NOSIGNAL a TLS write to a gone peer raises SIGPIPE
            code = curl_easy_perform(h);
        }
        if (!t.head_done) return make_error(describe_failure(t, code, error_detail));

        // Tested before `code`, so a redirect whose own body failed or was cut is still followed.
        // With `max_redirects` at 0 the redirect itself is returned.
        if (is_redirect(t.status) && t.location && options_.max_redirects > 0) {
            // `hop` counts the redirects already followed: at the default of 10, hop 9 may still
            // follow one and hop 10 may not, which makes at most 11 requests.
            if (hop + 1 > options_.max_redirects) return make_error("too many redirects");
            std::string next = resolve_url(request.url, *t.location);
            if (next.empty()) return make_error("redirect location could not be parsed");
            // Credentials stay with the origin they were given for.
            if (url_origin(next) != first_origin) {
                std::erase_if(request.headers, [](const HttpHeader& header) {
                    return iequals(header.name, "authorization") || iequals(header.name, "cookie");
                });
            }
            // A POST answered with 302 continues as a GET without body or content headers;
            // answered with 307 or 308 it is sent again with its body.
            if (t.status == 303 ||
                ((t.status == 301 || t.status == 302) && request.method == HttpMethod::Post)) {
                request.method = HttpMethod::Get;
                request.body.clear();
                std::erase_if(request.headers, [](const HttpHeader& header) {
                    return iequals(header.name, "content-type") || iequals(header.name, "content-length");
                });
            }
            request.url = std::move(next);
            continue;
        }

        HttpResponse response;
        response.status = t.status;
        response.body = std::move(t.body);
        response.body_truncated = t.error_body_cut;
        // Cutting an error body makes libcurl report a write error, but that stop was intended and
        // shows only as `body_truncated`. A 2xx body over its limit does get a `body_error`.
        if (code != CURLE_OK && !t.error_body_cut)
            response.body_error = describe_failure(t, code, error_detail);
        return response;
    }
}

// The HttpClient constructor calls this, so the set-up comes before a client's first send.
// Concurrent first callers wait until it has finished.
void ensure_curl_initialized() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view canonical_reason(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        default: return "<unknown status code>";
    }
}

}  // namespace tavelo::net
