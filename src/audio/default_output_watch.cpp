#include "audio/default_output_watch.h"

#include "core/logging/log.h"

namespace tavelo::audio {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::default_output";
}  // namespace

DefaultOutputWatch::DefaultOutputWatch(std::shared_ptr<AudioPlatform> platform, Listener listener,
                                       Timing timing)
    : platform_(std::move(platform)), listener_(std::move(listener)), timing_(timing) {
    told_uid_ = default_uid();
    subscription_ = platform_->subscribe([this](PlatformNotification notification) {
        // A sink's removal or arrival can move the default as well as the server's own change.
        if (notification != PlatformNotification::DefaultDeviceChanged &&
            notification != PlatformNotification::DeviceListChanged)
            return;
        {
            std::lock_guard lock(mutex_);
            ++notifications_;
        }
        wake_.notify_one();
    });
    thread_ = std::thread([this] { run(); });
}

DefaultOutputWatch::~DefaultOutputWatch() {
    subscription_.reset();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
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

void DefaultOutputWatch::run() {
    std::unique_lock lock(mutex_);
    std::uint64_t seen = 0;  // what came before the thread ran is looked at too
    while (true) {
        wake_.wait(lock, [&] { return stopping_ || notifications_ != seen; });
        if (stopping_) return;
        // Let the burst settle, but look at least every `longest` while it goes on.
        const auto first = std::chrono::steady_clock::now();
        while (!stopping_) {
            seen = notifications_;
            const auto until =
                std::min(std::chrono::steady_clock::now() + timing_.settle, first + timing_.longest);
            wake_.wait_until(lock, until, [&] { return stopping_ || notifications_ != seen; });
            if (notifications_ == seen || std::chrono::steady_clock::now() >= first + timing_.longest) break;
        }
        if (stopping_) return;
        seen = notifications_;
        ++lookups_;
        lock.unlock();
        auto output = platform_->default_output_device();
        if (output && *output && (*output)->uid != told_uid_) {
            LOG_INFO("🔊 The default output is now '{}'", (*output)->name.value_or("Unknown"));
            told_uid_ = (*output)->uid;
            listener_(**output);
        }
        lock.lock();
    }
}

}  // namespace tavelo::audio
