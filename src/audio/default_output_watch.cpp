#include "audio/default_output_watch.h"

#include "core/logging/log.h"

#include <algorithm>

namespace tavelo::audio {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::default_output";
}  // namespace

DefaultOutputWatch::DefaultOutputWatch(std::shared_ptr<AudioPlatform> platform,
                                       std::optional<std::string> recorded_uid, Listener listener,
                                       Timing timing)
    : platform_(std::move(platform)), listener_(std::move(listener)), timing_(timing) {
    told_uid_ = recorded_uid ? std::move(recorded_uid) : default_uid();
    subscription_ = platform_->subscribe([this](PlatformNotification notification) {
        // A sink's removal or arrival can move the default as well as the server's own change.
        if (notification == PlatformNotification::DefaultDeviceChanged ||
            notification == PlatformNotification::DeviceListChanged)
            notified();
    });
    // Subscribed first: what changes from here on is counted, and the first look comes after it.
    std::lock_guard lock(mutex_);
    // A look that threw (the follow's stream start) asks again after a while, whatever the server says.
    util::PeriodicWatch::Failure failure{
        [](std::string_view what) { LOG_ERROR("❌ The look at the default output failed: {}", what); },
        timing_.longest};
    watch_.emplace(
        "output-watch", Clock::duration::zero(), [this] { return look(); }, std::move(failure));
}

DefaultOutputWatch::~DefaultOutputWatch() {
    subscription_.reset();
    watch_.reset();
}

void DefaultOutputWatch::notified() {
    bool watching = false;
    {
        std::lock_guard lock(mutex_);
        ++notifications_;
        last_notification_ = Clock::now();
        if (!burst_began_) burst_began_ = last_notification_;
        watching = watch_.has_value();
    }
    // Before the thread is there its first look will see the count.
    if (watching) watch_->wake();
}

void DefaultOutputWatch::look_now() {
    {
        std::lock_guard lock(mutex_);
        asked_ = true;
    }
    watch_->wake();
}

int DefaultOutputWatch::lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
}

std::optional<std::string> DefaultOutputWatch::default_uid() {
    auto output = platform_->default_output_device();
    if (!output || !*output) return std::nullopt;
    return (*output)->uid;
}

std::optional<DefaultOutputWatch::Clock::duration> DefaultOutputWatch::look() {
    {
        std::lock_guard lock(mutex_);
        if (!asked_) {
            if (notifications_ == seen_) return std::nullopt;
            // Let the burst settle, but look at least every `longest` while it goes on.
            const auto due = std::min(last_notification_ + timing_.settle, *burst_began_ + timing_.longest);
            if (const auto now = Clock::now(); now < due) return due - now;
        }
        asked_ = false;
        seen_ = notifications_;
        burst_began_.reset();
        ++lookups_;
    }
    try {
        ask_and_tell();
    } catch (...) {
        std::lock_guard lock(mutex_);
        asked_ = true;  // the retry asks for the default again
        throw;
    }
    return std::nullopt;
}

void DefaultOutputWatch::ask_and_tell() {
    auto output = platform_->default_output_device();
    if (!output || !*output || (*output)->uid == told_uid_) return;
    if (logged_uid_ != (*output)->uid) {
        LOG_INFO("🔊 The default output is now '{}'", (*output)->name.value_or("Unknown"));
        logged_uid_ = (*output)->uid;
    }
    if (listener_(**output)) told_uid_ = (*output)->uid;
}

}  // namespace tavelo::audio
