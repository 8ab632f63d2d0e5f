#pragma once

#include "util/result.h"

#include <string>
#include <string_view>

namespace tavelo::outbound {

// Outside services are reached over https only; plain http is allowed for loopback hosts (tests, local fakes).
Result<void> check_outbound_url(std::string_view url);

// 127.0.0.0/8, ::1 and "localhost".
bool is_loopback_host(std::string_view host);

// scheme + host + port of an absolute URL ("https://example.org:443"), empty when it cannot be parsed.
std::string url_origin(std::string_view url);

}  // namespace tavelo::outbound
