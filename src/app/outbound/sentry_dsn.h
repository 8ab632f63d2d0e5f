#pragma once

#include "util/result.h"

#include <string>

namespace tavelo::app::outbound {

// A crash-report DSN ("https://<public key>@<host>/<project>") taken apart.
struct SentryDsn {
    std::string envelope_url;  // <scheme>://<host>[:port][/path]/api/<project>/envelope/
    std::string public_key;
    std::string text;  // the DSN as configured
};

// https only (plain http for loopback hosts). Never logged: the text names the project's key.
util::Result<SentryDsn> parse_sentry_dsn(const std::string& dsn);

// The X-Sentry-Auth header for requests with this DSN.
std::string sentry_auth_header(const SentryDsn& dsn);

}  // namespace tavelo::app::outbound
