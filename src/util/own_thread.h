#pragma once

// Every long-lived thread the program starts itself begins here: it is named (in a debugger and in /proc)
// and gets an alternate signal stack before its body runs, so that an overflow of its stack is still
// reported. The runtime's pools are the exception: their threads are made inside asio and take the stack
// at their first task.

#include <stop_token>
#include <string>
#include <thread>
#include <utility>

namespace tavelo::util {

// Run first on each such thread; `name` is cut to the 15 bytes a thread's name holds.
void begin_own_thread(const std::string& name);

// Throw std::system_error when no thread can be started, as std::thread does.
template <class Body>
std::thread start_thread(std::string name, Body&& body) {
    return std::thread([name = std::move(name), body = std::forward<Body>(body)]() mutable {
        begin_own_thread(name);
        body();
    });
}

// For a thread its owner asks to stop: `body` takes the std::stop_token.
template <class Body>
std::jthread start_jthread(std::string name, Body&& body) {
    return std::jthread(
        [name = std::move(name), body = std::forward<Body>(body)](std::stop_token stop) mutable {
            begin_own_thread(name);
            body(std::move(stop));
        });
}

}  // namespace tavelo::util
