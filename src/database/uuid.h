#pragma once

#include <string>

namespace tavelo::database {

// A random version-4 UUID, lower-case hexadecimal with hyphens (36 characters), from getrandom.
std::string new_uuid_v4();

}  // namespace tavelo::database
