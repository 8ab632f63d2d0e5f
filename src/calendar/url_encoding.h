#pragma once

#include "util/result.h"

#include <string>
#include <string_view>

namespace tavelo::calendar {

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a blank becomes "+".
std::string form_url_encode(std::string_view text);
// Unpadded base64url (RFC 4648 §5).
std::string base64url_encode(std::string_view bytes);
// RFC 3986 percent-decoding; "+" stays "+". The result must be valid UTF-8.
util::Result<std::string> percent_decode(std::string_view text);

}  // namespace tavelo::calendar
