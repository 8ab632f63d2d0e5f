#pragma once

// How long a caller of the Secret Service waits, and what it hears while it waits.

#include <chrono>
#include <functional>
#include <string_view>

namespace tavelo::platform {

struct SecretCallBounds {
    std::chrono::milliseconds answer;  // for the keyring to answer a call
    std::chrono::milliseconds person;  // for a person to answer a prompt the keyring opened
};

// What the callers of a store learn while they wait; each runs on the waiting caller's thread.
struct SecretCallWatch {
    std::function<void(bool open)> prompt;  // a keyring prompt opened, and later closed or given up
    std::function<void()> kept;             // the answer bound ran out while a prompt was open
    std::function<void()> cut;              // a call was cancelled at a bound
    // A listener of a settling threw; it runs on the store's settling thread, which goes on.
    std::function<void(std::string_view what)> settled_threw;
};

}  // namespace tavelo::platform
