#pragma once

#include "shell/transports/call_router.h"

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::shell {

// JSON lines on stdin/stdout: {"id":1,"cmd":"…","args":{}} → {"id":1,"ok":…} or {"id":1,"err":"…"};
// events as {"event":"name","payload":…}. At the end of input it waits for the replies still due.
// Runs the main loop on the calling thread and returns the exit status.
int run_headless(core::AppHandle& app, CallRouter& router);

}  // namespace tavelo::shell
