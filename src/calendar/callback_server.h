#pragma once

// The one-shot loopback server that receives Google's redirect after the user consents in the browser.
// Only a GET on the exact callback path, sent to a loopback Host and carrying the pending state, ends
// the wait; any other request gets 404 and the server keeps waiting until its time-out.

#include "util/result.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace httplib {
class Server;
}

namespace tavelo::calendar {

inline constexpr std::string_view kCallbackPath = "/google-callback";

struct OAuthCallbackData {
    std::string code;
    std::string state;
};

struct CallbackServerOptions {
    std::uint16_t port = 8789;  // 0: any free port
    std::chrono::milliseconds timeout{300'000};
};

// Reads a request target ("/google-callback?code=…&state=…"): the path must be the callback path
// exactly; values are percent-decoded with "+" kept; the last of repeated names wins.
util::Result<OAuthCallbackData> parse_callback_url(std::string_view target);

class CallbackServer {
public:
    using StateCheck = std::function<bool(std::string_view state)>;
    // Runs once on the server's own thread after the port is free, with what `wait` returns.
    using Completion = std::function<void(util::Result<OAuthCallbackData>)>;

    CallbackServer(StateCheck is_pending_state, CallbackServerOptions options);
    ~CallbackServer();
    CallbackServer(const CallbackServer&) = delete;
    CallbackServer& operator=(const CallbackServer&) = delete;

    // Blocks until the callback arrived, the time-out passed or `cancel` was called; then the port is free.
    util::Result<OAuthCallbackData> wait();
    void cancel();
    std::uint16_t port() const { return options_.port; }

private:
    friend util::Result<std::unique_ptr<CallbackServer>> start_callback_server(StateCheck,
                                                                               CallbackServerOptions,
                                                                               Completion);
    void finish(util::Result<OAuthCallbackData> result);
    void watch();

    StateCheck is_pending_state_;
    Completion on_done_;
    CallbackServerOptions options_;
    std::unique_ptr<httplib::Server> server_;
    std::thread listener_;
    std::thread watchdog_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<util::Result<OAuthCallbackData>> result_;
    bool stopped_ = false;
    bool listener_done_ = false;
};

// Binds 127.0.0.1:<port> and starts serving; a bind failure is "Failed to start callback server: {}".
util::Result<std::unique_ptr<CallbackServer>> start_callback_server(
    CallbackServer::StateCheck is_pending_state, CallbackServerOptions options = {},
    CallbackServer::Completion on_done = {});

// The pages shown to the browser.
std::string_view callback_success_page();
std::string_view callback_failure_page();

}  // namespace tavelo::calendar
