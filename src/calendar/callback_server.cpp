/*
 * Receives the browser's redirect at the end of a Google sign-in on a short-lived HTTP server
 * bound to 127.0.0.1. One thread listens while another waits for the first outcome, which may be a
 * callback, a cancellation or a timeout; it then shuts the listener down, releases the waiters and
 * calls the completion. The outcome and the progress flags share one mutex and condition variable,
 * and the first outcome stored is final. Requests that do not match the pending attempt get a 404
 * and leave the wait going.
 */
#include "calendar/callback_server.h"

#include "calendar/url_encoding.h"
#include "core/logging/log.h"
#include "util/own_thread.h"

#include <httplib.h>

#include <cerrno>
#include <cstring>

using tavelo::util::ErrorKind;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::calendar {
namespace {
constexpr std::string_view kLogTarget = "app_lib::calendar::callback";

// Styles and script are inline, so the page needs no further request while the server shuts down.
// The counter shows 2, then 1 after a second, and at two seconds the page tries to close itself,
// which browsers may ignore for a tab that no script opened.
constexpr std::string_view kSuccessPage = R"html(
<!DOCTYPE html>
<html>
<head>
    <meta charset="utf-8">
    <title>Tavelo - Авторизация успешна</title>
    <style>
        body {
            font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif;
            display: flex;
            justify-content: center;
            align-items: center;
            height: 100vh;
            margin: 0;
            background: linear-gradient(135deg, #667eea 0%, #764ba2 100%);
            color: white;
        }
        .container {
            text-align: center;
            background: rgba(255, 255, 255, 0.1);
            padding: 3rem;
            border-radius: 20px;
            backdrop-filter: blur(10px);
            box-shadow: 0 8px 32px 0 rgba(31, 38, 135, 0.37);
            max-width: 500px;
        }
        .checkmark {
            font-size: 4rem;
            margin-bottom: 1rem;
            animation: scaleIn 0.5s ease-out;
        }
        @keyframes scaleIn {
            from { transform: scale(0); }
            to { transform: scale(1); }
        }
        h1 {
            margin: 0 0 1rem 0;
            font-size: 2rem;
        }
        p {
            margin: 0;
            font-size: 1.1rem;
            opacity: 0.9;
        }
        .close-btn {
            margin-top: 2rem;
            padding: 0.75rem 2rem;
            font-size: 1rem;
            font-weight: 600;
            color: #667eea;
            background: white;
            border: none;
            border-radius: 10px;
            cursor: pointer;
            transition: transform 0.2s;
        }
        .close-btn:hover {
            transform: scale(1.05);
        }
        .auto-close {
            margin-top: 1rem;
            font-size: 0.9rem;
            opacity: 0.7;
        }
    </style>
</head>
<body>
    <div class="container">
        <div class="checkmark">✅</div>
        <h1>Готово!</h1>
        <p>Google Calendar успешно подключен</p>
        <button class="close-btn" onclick="window.close()">Вернуться в приложение</button>
        <p class="auto-close">Окно закроется автоматически через <span id="countdown">2</span> сек...</p>
    </div>
    <script>
        let seconds = 2;
        const countdown = document.getElementById('countdown');
        const timer = setInterval(() => {
            seconds--;
            if (seconds > 0) {
                countdown.textContent = seconds;
            } else {
                clearInterval(timer);
                window.close();
            }
        }, 1000);
        setTimeout(() => {
            if (window.opener) {
                window.opener.focus();
            }
        }, 100);
    </script>
</body>
</html>
)html";

// Sent when a callback belongs to the pending attempt but does not parse. The page names no cause;
// that goes to the log.
constexpr std::string_view kFailurePage = R"html(
<!DOCTYPE html>
<html>
<head>
    <meta charset="utf-8">
    <title>Tavelo - Authorization Failed</title>
    <style>
        body {
            font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif;
            display: flex;
            justify-content: center;
            align-items: center;
            height: 100vh;
            margin: 0;
            background: linear-gradient(135deg, #f093fb 0%, #f5576c 100%);
            color: white;
        }
        .container {
            text-align: center;
            background: rgba(255, 255, 255, 0.1);
            padding: 3rem;
            border-radius: 20px;
            backdrop-filter: blur(10px);
            box-shadow: 0 8px 32px 0 rgba(31, 38, 135, 0.37);
        }
        .errormark {
            font-size: 4rem;
            margin-bottom: 1rem;
        }
        h1 {
            margin: 0 0 1rem 0;
            font-size: 2rem;
        }
        p {
            margin: 0;
            font-size: 1.1rem;
            opacity: 0.9;
        }
    </style>
</head>
<body>
    <div class="container">
        <div class="errormark">❌</div>
        <h1>Authorization Failed</h1>
        <p>There was a problem connecting Google Calendar.</p>
        <p style="margin-top: 1rem;">Please try again or check the Tavelo logs.</p>
    </div>
</body>
</html>
)html";

// Values are still percent-encoded. The views point into the query passed to split_query, so they
// must not outlive it.
struct RawQuery {
    std::optional<std::string_view> code;
    std::optional<std::string_view> state;
    bool has_error = false;
};

// For code=a%2Fb&state=x&flag this gives code a%2Fb and state x; flag has no equals sign and is
// skipped. When a name repeats, its last value wins, and other names are ignored.
RawQuery split_query(std::string_view query) {
    RawQuery raw;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos) continue;
        const auto name = piece.substr(0, eq);
        const auto value = piece.substr(eq + 1);
        if (name == "code")
            raw.code = value;
        else if (name == "state")
            raw.state = value;
        else if (name == "error")
            raw.has_error = true;
    }
    return raw;
}

// The match is exact and includes the port: with port 8080, localhost:8080 passes, while a bare
// localhost or another name that resolves to this machine does not.
bool is_loopback_host_header(std::string_view host, std::uint16_t port) {
    const std::string suffix = ":" + std::to_string(port);
    return host == "localhost" + suffix || host == "127.0.0.1" + suffix;
}

}  // namespace

Result<OAuthCallbackData> parse_callback_url(std::string_view target) {
    const auto question = target.find('?');
    const auto path = target.substr(0, question);
    // The path only: the query may carry a code.
    if (path != kCallbackPath) return make_error(fmt::format("Invalid callback path: {}", path));
    if (question == std::string_view::npos) return make_error("No query string in callback URL");
    // Splitting comes before decoding, so an encoded separator stays inside its value: code=a%26b
    // yields a&b rather than two pieces.
    const RawQuery raw = split_query(target.substr(question + 1));
    if (!raw.code) return make_error("Missing 'code' parameter in callback");
    if (!raw.state) return make_error("Missing 'state' parameter in callback");
    auto code = percent_decode(*raw.code);
    if (!code) return std::move(code).take_error();
    auto state = percent_decode(*raw.state);
    if (!state) return std::move(state).take_error();
    return OAuthCallbackData{std::move(*code), std::move(*state)};
}

std::string_view callback_success_page() { return kSuccessPage; }
std::string_view callback_failure_page() { return kFailurePage; }

CallbackServer::CallbackServer(StateCheck is_pending_state, CallbackServerOptions options)
    : is_pending_state_(std::move(is_pending_state)), options_(options),
      server_(std::make_unique<httplib::Server>()) {}

// Cancelling wakes a watchdog that is still waiting, and the watchdog in turn ends the listener;
// with a result already stored it changes nothing. After a failed bind neither thread exists and
// both joins are skipped.
CallbackServer::~CallbackServer() {
    cancel();
    // The completion may drop the last owner of this server on the watchdog thread itself, which is then
    // ending and cannot join itself: it outlives its owner only by its own return.
    if (watchdog_.joinable()) {
        if (watchdog_.get_id() == std::this_thread::get_id()) {
            watchdog_.detach();
        } else {
            watchdog_.join();
        }
    }
    // Still needed once listener_done_ is set, because the listener thread uses changed_ again
    // after releasing the mutex.
    if (listener_.joinable()) listener_.join();
}

void CallbackServer::finish(Result<OAuthCallbackData> result) {
    {
        std::lock_guard lock(mutex_);
        // The first outcome stays. A second callback or a late cancellation is dropped, so the
        // result cannot change under a waiter.
        if (result_) return;
        result_.emplace(std::move(result));
    }
    changed_.notify_all();
}

void CallbackServer::cancel() {
    finish(make_error(ErrorKind::Cancelled, "OAuth callback wait was cancelled"));
}

// Waits for stopped_ rather than for the result, so the listener has ended by the time this
// returns. The result is copied and stays available for a further call.
Result<OAuthCallbackData> CallbackServer::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_; });
    return *result_;
}

void CallbackServer::watch() {
    {
        std::unique_lock lock(mutex_);
        const bool arrived = changed_.wait_for(lock, options_.timeout, [&] { return result_.has_value(); });
        if (!arrived) {
            // Stored directly, because finish() would lock mutex_ again while this thread holds
            // it. Holding it since the check also keeps a late callback from slipping in between.
            result_.emplace(make_error("Timed out waiting for the OAuth callback"));
            LOG_WARN("OAuth callback server timed out");
        }
    }
    // stop() before the listener runs would be lost; repeat it until the listener has returned.
    while (true) {
        server_->stop();
        std::unique_lock lock(mutex_);
        // is_running() is also false before the listener has started, hence the second flag.
        // listen_after_bind() returns after the library's workers have finished, so a page still
        // being written goes out before the completion runs.
        if (changed_.wait_for(lock, std::chrono::milliseconds(20),
                              [&] { return !server_->is_running() && listener_done_; }))
            break;
    }
    {
        std::lock_guard lock(mutex_);
        // Releases wait() before the completion runs. A waiter that then destroys this server
        // blocks in the destructor until the completion has returned.
        stopped_ = true;
    }
    changed_.notify_all();
    LOG_INFO("✅ OAuth callback processed, shutting down server");
    // Nothing of this object is touched after the completion starts: it may end its owner.
    if (auto done = std::move(on_done_)) done(*result_);
}

// Returns once the port is bound and both threads are started. On a failed bind it returns an
// error and the completion is not called; otherwise the completion runs on the watchdog thread,
// also for a timeout or a cancellation.
Result<std::unique_ptr<CallbackServer>> start_callback_server(CallbackServer::StateCheck is_pending_state,
                                                              CallbackServerOptions options,
                                                              CallbackServer::Completion on_done) {
    auto server = std::unique_ptr<CallbackServer>(new CallbackServer(std::move(is_pending_state), options));
    auto* self = server.get();
    self->on_done_ = std::move(on_done);
    const std::string address = fmt::format("127.0.0.1:{}", options.port);
    LOG_INFO("🌐 Starting OAuth callback server on {}", address);

    auto& http = *self->server_;
    // One request per connection, so an idle browser connection does not hold up the shutdown.
    http.set_keep_alive_max_count(1);
    // No SO_REUSEPORT (the library's default): a second listener on the port must fail, not share it.
    http.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    http.Get(std::string(kCallbackPath), [self](const httplib::Request& request,
                                                httplib::Response& response) {
        LOG_INFO("📥 Received OAuth callback request: {} {}", request.method, request.path);
        const auto question = request.target.find('?');
        const auto query = question == std::string::npos
                               ? std::string_view{}
                               : std::string_view(request.target).substr(question + 1);
        const RawQuery raw = split_query(query);
        // The state is decoded first so that the pending check compares plain text; one that does
        // not decode counts as missing. That check runs on a thread of the HTTP library, not on
        // the caller's.
        std::optional<std::string> state;
        if (raw.state) {
            if (auto decoded = percent_decode(*raw.state)) state = std::move(*decoded);
        }
        // Anything that is not the pending attempt, sent to our own address, is not ours to end.
        if (!is_loopback_host_header(request.get_header_value("Host"), self->options_.port) || !state ||
            !self->is_pending_state_(*state)) {
            LOG_WARN("Ignored an OAuth callback request that is not the pending sign-in (query {} bytes)",
                     query.size());
            response.status = 404;
            return;
        }
        // A denied sign-in arrives as error=access_denied with the right state but no code.
        // Parsing then fails, the failure page is shown and the attempt ends with that error.
        auto parsed = parse_callback_url(request.target);
        response.set_header("Cache-Control", "no-store");
        response.set_content(std::string(parsed ? kSuccessPage : kFailurePage), "text/html; charset=utf-8");
        if (parsed) {
            LOG_INFO("📤 Sending callback data through channel: code length={}, state length={}",
                     parsed->code.size(), parsed->state.size());
        } else {
            if (raw.has_error) LOG_WARN("The browser reported that the sign-in was denied");
            LOG_ERROR("❌ Callback parsing failed: {}", parsed.error());
        }
        self->finish(std::move(parsed));
    });

    // Cleared so that a bind failure that sets no errno is not reported with a stale one.
    errno = 0;
    // Port 0 (tests) takes any free port; the Host check then uses the one bound.
    const int bound = options.port == 0 ? http.bind_to_any_port("127.0.0.1")
                                        : (http.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
    if (bound <= 0) {
        const int error = errno;
        return make_error(fmt::format("Failed to start callback server: cannot listen on {}{}", address,
                                      error ? fmt::format(" ({})", std::strerror(error)) : std::string()));
    }
    // Must happen before the listener starts, because the handler compares the Host header with
    // this port.
    self->options_.port = static_cast<std::uint16_t>(bound);
    LOG_INFO("✅ OAuth callback server listening on http://127.0.0.1:{}{}", bound, kCallbackPath);
    // The flag is set even if listen_after_bind() fails at once; without it the watchdog would
    // repeat stop() forever.
    self->listener_ = util::start_thread("oauth-listen", [self] {
        self->server_->listen_after_bind();
        {
            std::lock_guard lock(self->mutex_);
            self->listener_done_ = true;
        }
        self->changed_.notify_all();
    });
    // The timeout counts from about here. The completion was stored earlier because this thread
    // may need it as soon as it runs.
    self->watchdog_ = util::start_thread("oauth-watch", [self] { self->watch(); });
    return server;
}

}  // namespace tavelo::calendar
