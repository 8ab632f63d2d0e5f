/*
 * Keeps notifications in memory in the order they were shown, with failure and availability set by
 * the caller, all under one mutex.
 */
#include "notifications/platform/recording_platform.h"

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::notifications {

Result<void> RecordingPlatform::show(const std::string& title, const std::string& body) {
    std::lock_guard lock(mutex_);
    // A failed show records nothing; `set_failure` with nullopt makes it succeed again.
    if (fail_with_) return make_error(*fail_with_);
    shown_.push_back({title, body});
    return {};
}

bool RecordingPlatform::server_available() {
    std::lock_guard lock(mutex_);
    return available_;
}

// Returns a copy, so later shows do not change it.
std::vector<RecordingPlatform::Shown> RecordingPlatform::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

void RecordingPlatform::set_failure(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    fail_with_ = std::move(text);
}

void RecordingPlatform::set_available(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
}

}  // namespace tavelo::notifications
