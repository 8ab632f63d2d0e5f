#pragma once

// The shared text helpers (util/text.h) under the names the LLM room uses.

#include "util/text.h"

namespace tavelo::llm {

using util::text::is_blank;
using util::text::is_valid_utf8;
using util::text::trim_unicode_whitespace;
using util::text::truncate_utf8;

}  // namespace tavelo::llm
