#pragma once

#include <nlohmann/json.hpp>

namespace tavelo::util {
// Keys keep their insertion order: replies and records are written in the order their fields are declared.
using Json = nlohmann::ordered_json;
}  // namespace tavelo::util
