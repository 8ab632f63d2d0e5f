#pragma once

#include <string_view>

namespace tavelo::shell {

// Whether an Accept-Encoding header takes a Brotli body ("br" listed without q=0).
bool accepts_brotli(std::string_view accept_encoding);

}  // namespace tavelo::shell
