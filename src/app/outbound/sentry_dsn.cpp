/*
 * Turns a configured DSN into the URL that takes its envelopes and the header that names its key.
 * The text must first pass the outbound URL policy; then libcurl splits it and the pieces are
 * joined again. The key is left out of the rebuilt URL and goes into the header instead.
 */
#include "app/outbound/sentry_dsn.h"

#include "platform/url_policy.h"

#include <curl/curl.h>
#include <fmt/format.h>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::app::outbound {

using platform::check_outbound_url;

namespace {

std::string part(CURLU* url, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, 0) != CURLUE_OK || !value) return {};
    std::string out(value);
    curl_free(value);
    return out;
}

}  // namespace

Result<SentryDsn> parse_sentry_dsn(const std::string& dsn) {
    if (auto allowed = check_outbound_url(dsn); !allowed) return std::move(allowed).take_error();
    CURLU* url = curl_url();
    if (!url || curl_url_set(url, CURLUPART_URL, dsn.c_str(), 0) != CURLUE_OK) {
        curl_url_cleanup(url);
        return make_error("invalid DSN");
    }
    std::string scheme = part(url, CURLUPART_SCHEME), host = part(url, CURLUPART_HOST);
    std::string port = part(url, CURLUPART_PORT), path = part(url, CURLUPART_PATH);
    std::string key = part(url, CURLUPART_USER);
    // The parts are copies, so the handle can go before they are used.
    curl_url_cleanup(url);
    while (!path.empty() && path.back() == '/') path.pop_back();
    // The last path segment is the project and the rest stays as a prefix: "/sub/42/" gives "/sub"
    // and "42", while "/42" gives an empty prefix.
    auto slash = path.rfind('/');
    std::string project = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string prefix = slash == std::string::npos ? "" : path.substr(0, slash);
    if (key.empty() || project.empty()) return make_error("invalid DSN");
    // Without brackets an IPv6 host's colons would run into the port.
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    std::string authority = port.empty() ? host : host + ":" + port;
    return SentryDsn{fmt::format("{}://{}{}/api/{}/envelope/", scheme, authority, prefix, project), key, dsn};
}

std::string sentry_auth_header(const SentryDsn& dsn) {
    return fmt::format("X-Sentry-Auth: Sentry sentry_version=7, sentry_key={}, sentry_client=tavelo/1.1.1",
                       dsn.public_key);
}

}  // namespace tavelo::app::outbound
