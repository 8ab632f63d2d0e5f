#pragma once

#include "tests/support/app_process.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tavelo::testing {

// What `tavelo --serve=0` printed: its port and per-run token.
struct ServeEndpoint {
    std::uint16_t port = 0;
    std::string token;
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
};

std::optional<ServeEndpoint> wait_serve_endpoint(AppProcess& server, std::chrono::seconds limit);

// A TCP connection to 127.0.0.1:port, or -1.
int connect_loopback(std::uint16_t port);

// Writes all of `data`; false on failure.
bool send_all(int fd, const std::string& data);

// The request head for `target` carrying the token as a query parameter.
std::string request_head(const ServeEndpoint& endpoint, const std::string& method, const std::string& path,
                         std::size_t body_length, bool keep_open = false);

struct HttpReply {
    int status = 0;
    std::string head;  // the status line and headers
    std::string body;
};

// One request on its own connection (Connection: close); nullopt when no whole reply came within `limit`.
// `extra_head` holds further header lines, each ending in CRLF.
std::optional<HttpReply> http_call(const ServeEndpoint& endpoint, const std::string& method,
                                   const std::string& path, const std::string& body,
                                   std::chrono::seconds limit, const std::string& extra_head = {});

// True once the peer has closed `fd` (anything it sends first is read and dropped), false after `limit`.
bool wait_peer_closed(int fd, std::chrono::milliseconds limit);

}  // namespace tavelo::testing
