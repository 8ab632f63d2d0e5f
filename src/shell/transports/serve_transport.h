#pragma once

#include "shell/asset_server.h"
#include "shell/transports/call_router.h"

#include <cstdint>
#include <functional>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::shell {

// Loopback HTTP for browser tests and machines without a display. Binds 127.0.0.1 only, prints
// http://127.0.0.1:PORT/?token=… on stdout; the token's first use sets an HttpOnly, SameSite=Strict cookie.
// Requests without token or cookie, or with a foreign Host or Origin, get 403.
// Runs the main loop on the calling thread and returns the exit status. `before_closing` runs once the main
// loop has ended and before the server closes, so the calls it settles (a start the program's end waits
// for) are still answered.
int run_serve(core::AppHandle& app, CallRouter& router, const AssetServer& assets, std::uint16_t port,
              const std::function<void()>& before_closing = {});

}  // namespace tavelo::shell
