#pragma once

#include "util/result.h"

namespace tavelo {

// Starts a new copy of this program with the same arguments (the restart after an update);
// the caller then ends this one.
Result<void> start_new_instance();

}  // namespace tavelo
