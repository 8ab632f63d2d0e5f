#pragma once

#include "util/json.h"

#include <string>

namespace tavelo::util {

// A reply value as JSON text. Bytes (a binary value, which large file reads use instead of one JSON number
// per byte) are written as an array of numbers 0 to 255, straight from the byte buffer; invalid UTF-8 in
// texts is replaced.
void append_reply_text(std::string& out, const Json& value);
std::string reply_text(const Json& value);

}  // namespace tavelo::util
