#pragma once

// A test aid (TAVELO_TEST_HOOKS=1, and TAVELO_TEST_HOLD_CLAIM naming a file): while that file exists, a
// desktop launch that owns its profile's name on the bus waits before it serves its window there, where
// the first launch of a double-click still is when the second asks it; it says so in the log. Nothing
// otherwise.

#include <functional>

namespace tavelo::app {

std::function<void()> test_claim_hold();

}  // namespace tavelo::app
