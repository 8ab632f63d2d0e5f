#pragma once

// A process-wide value behind its own lock; readers get a copy.

#include "util/result.h"

#include <mutex>
#include <string>
#include <utility>

namespace tavelo::util {

template <class T>
class LockedSlot {
public:
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

    // Only an empty slot takes the value; later calls change nothing.
    void set_if_empty(T value) {
        std::lock_guard lock(mutex_);
        if (!value_) value_ = std::move(value);
    }

    // Fills an empty slot with what `make` returns (a Result<T>), under the lock so that concurrent callers
    // make one value; on failure the slot stays empty and the error is `error_prefix` and its text.
    template <class Make>
    Result<void> fill_once(Make make, const std::string& error_prefix) {
        std::lock_guard lock(mutex_);
        if (value_) return ok_result();
        auto made = make();
        if (!made) return make_error(error_prefix + made.error());
        value_ = std::move(made).value();
        return ok_result();
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace tavelo::util
