#pragma once

// The shared text helpers (util/text.h) under the names the LLM room uses.

#include "util/text.h"

namespace tavelo::llm {

using text::is_blank;
using text::is_valid_utf8;
using text::trim_unicode_whitespace;
using text::truncate_utf8;

}  // namespace tavelo::llm
