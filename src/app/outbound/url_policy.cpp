/*
 * Decides whether a URL may be contacted and reduces a URL to its origin. Both start from one
 * libcurl parse, which yields nothing when the text is rejected or lacks a scheme or host. The
 * loopback test matters only for plain http, as https passes with any host.
 */
#include "app/outbound/url_policy.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <optional>

namespace tavelo::outbound {
namespace {

struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;
};

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string take_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) return {};
    std::string out(value);
    curl_free(value);
    return out;
}

// The same parser the transfers use, so the check and the request can never disagree about the host.
std::optional<UrlParts> parse(std::string_view text) {
    std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
    if (!url) return std::nullopt;
    // libcurl wants a terminated string, which a string_view does not promise.
    std::string copy(text);
    if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return std::nullopt;
    // The default port is filled in, so an https URL with no port and one with :443 have the same
    // origin.
    UrlParts parts{take_part(url.get(), CURLUPART_SCHEME), take_part(url.get(), CURLUPART_HOST),
                   take_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
    if (parts.scheme.empty() || parts.host.empty()) return std::nullopt;
    return parts;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
    // Names are never resolved: any other name fails both address parses below and counts as not
    // loopback.
    if (host == "localhost") return true;
    std::string bare(host);
    // inet_pton takes no brackets, so "[::1]" becomes "::1".
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

Result<void> check_outbound_url(std::string_view url) {
    auto parts = parse(url);
    if (!parts) return make_error("invalid URL");
    if (parts->scheme == "https") return ok_result();
    if (parts->scheme == "http" && is_loopback_host(parts->host)) return ok_result();
    return make_error("only https URLs are allowed (plain http only for loopback hosts)");
}

std::string url_origin(std::string_view url) {
    auto parts = parse(url);
    if (!parts) return {};
    return parts->scheme + "://" + parts->host + ":" + parts->port;
}

}  // namespace tavelo::outbound
