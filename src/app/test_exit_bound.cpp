/*
 * Chooses how long the stop at program exit may wait, taking a millisecond count from the
 * environment only when test hooks are on and the whole text parses.
 */
#include "app/test_exit_bound.h"

#include "recording/staged_stop.h"
#include "shell/transports/call_router.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace tavelo::app {

std::chrono::milliseconds exit_stop_bound(const shell::CallRouter& router) {
    const char* text = std::getenv("TAVELO_TEST_EXIT_STOP_BOUND_MS");
    if (!router.test_hooks() || !text) return recording::kExitStopBound;
    long long ms = 0;
    const char* end = text + std::strlen(text);
    auto [at, error] = std::from_chars(text, end, ms);
    // "250" gives 250 ms and "0" is accepted; "250ms" leaves at before end, so it falls back, as
    // do "" and "-5".
    if (error != std::errc() || at != end || ms < 0) return recording::kExitStopBound;
    return std::chrono::milliseconds(ms);
}

}  // namespace tavelo::app
