#pragma once

#include "util/result.h"

#include <string>
#include <string_view>

namespace tavelo::platform {

// Outside services are reached over https only; plain http is allowed for loopback hosts (local
// services and test fakes). Fails with the reason when the URL does not parse or breaks the rule.
util::Result<void> check_outbound_url(std::string_view url);

// "scheme://host:port" in lower case with the default port filled in; empty when the URL does not parse.
// Two URLs with the same origin may share credentials; a redirect to another origin may not.
std::string url_origin(std::string_view url);

// "localhost", 127.0.0.0/8 or ::1.
bool is_loopback_host(std::string_view host);

// `location` (absolute or relative) resolved against `base`; empty when it does not parse.
std::string resolve_url(std::string_view base, std::string_view location);

}  // namespace tavelo::platform
