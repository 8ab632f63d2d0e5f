/*
 * Judges and rewrites URLs through curl's own URL parser rather than by searching the text. The
 * functions that take a URL parse it into a handle of their own, read the parts they need and end
 * in an error or an empty string when parsing fails. is_loopback_host works on a host alone, and
 * check_outbound_url relies on it for plain http.
 */
#include "platform/url_policy.h"

#include "util/ascii.h"

#include <curl/curl.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <memory>

using tavelo::util::ascii_lower;
using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;

namespace tavelo::platform {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlText {
    char* text = nullptr;
    // curl allocates the text, so it must go back through curl_free; part() copies it before this
    // runs.
    ~CurlText() { curl_free(text); }
};

UrlHandle parse(std::string_view url) {
    UrlHandle handle(curl_url());
    if (!handle) return nullptr;
    const std::string text(url);
    // With no flags set curl wants a scheme in the text, so a host and path alone fail here.
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return nullptr;
    return handle;
}

std::string part(CURLU* url, CURLUPart which, unsigned flags = 0) {
    CurlText value;
    if (curl_url_get(url, which, &value.text, flags) != CURLUE_OK || !value.text) return {};
    return value.text;
}

std::string lower(std::string text) { return ascii_lower(text); }

}  // namespace

bool is_loopback_host(std::string_view host) {
    std::string name = lower(std::string(host));
    // curl gives an IPv6 host in brackets, which inet_pton rejects: "[::1]" becomes "::1".
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (name == "localhost") return true;
    in_addr v4{};
    // ntohl puts the first octet at the top whatever the machine's byte order: 0x7f000001 shifted
    // right by 24 is 127.
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

Result<void> check_outbound_url(std::string_view url) {
    auto handle = parse(url);
    if (!handle) return make_error("URL could not be parsed");
    const std::string scheme = lower(part(handle.get(), CURLUPART_SCHEME));
    if (scheme == "https") return ok_result();
    if (scheme == "http") {
        if (is_loopback_host(part(handle.get(), CURLUPART_HOST))) return ok_result();
        return make_error("plain http is allowed only for loopback hosts; use https");
    }
    return make_error("unsupported URL scheme");
}

std::string url_origin(std::string_view url) {
    auto handle = parse(url);
    if (!handle) return {};
    const std::string scheme = lower(part(handle.get(), CURLUPART_SCHEME));
    const std::string host = lower(part(handle.get(), CURLUPART_HOST));
    // An https URL with no port and one naming 443 thereby get the same origin text.
    const std::string port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (scheme.empty() || host.empty()) return {};
    return scheme + "://" + host + ":" + port;
}

std::string resolve_url(std::string_view base, std::string_view location) {
    auto handle = parse(base);
    if (!handle) return {};
    const std::string text(location);
    // With a URL already in the handle, curl resolves a relative reference against it.
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return {};
    return part(handle.get(), CURLUPART_URL);
}

}  // namespace tavelo::platform
