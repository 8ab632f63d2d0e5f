#include "audio/platform/notification_hub.h"

#include "util/own_thread.h"

#include <algorithm>

namespace tavelo::audio {

class HubSubscription : public Subscription {
public:
    HubSubscription(std::weak_ptr<NotificationHub> hub, int id) : hub_(std::move(hub)), id_(id) {}
    ~HubSubscription() override {
        if (auto hub = hub_.lock()) hub->remove(id_);
    }

private:
    std::weak_ptr<NotificationHub> hub_;
    int id_;
};

std::shared_ptr<NotificationHub> NotificationHub::create() {
    auto hub = std::shared_ptr<NotificationHub>(new NotificationHub());
    hub->thread_ = util::start_thread("pulse-events", [raw = hub.get()] { raw->run(); });
    return hub;
}

NotificationHub::~NotificationHub() { shutdown(); }

void NotificationHub::shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && !thread_.joinable()) return;
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        // The last owner let go from a listener on this very thread, which cannot join itself.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void NotificationHub::post(PlatformNotification notification) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        queue_.push_back(notification);
    }
    wake_.notify_one();
}

std::unique_ptr<Subscription> NotificationHub::subscribe(AudioPlatform::Listener listener) {
    std::lock_guard lock(mutex_);
    int id = next_id_++;
    listeners_.push_back({id, std::make_shared<AudioPlatform::Listener>(std::move(listener))});
    return std::make_unique<HubSubscription>(weak_from_this(), id);
}

void NotificationHub::remove(int id) {
    std::unique_lock lock(mutex_);
    std::erase_if(listeners_, [id](const Entry& e) { return e.id == id; });
    // A listener removed from its own call must not wait for itself.
    if (std::this_thread::get_id() == thread_id_) return;
    delivered_.wait(lock, [&] { return delivering_id_ != id; });
}

void NotificationHub::run() {
    const std::weak_ptr<NotificationHub> weak = weak_from_this();
    std::unique_lock lock(mutex_);
    thread_id_ = std::this_thread::get_id();
    while (true) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        auto notification = queue_.front();
        queue_.pop_front();
        auto snapshot = listeners_;
        for (const auto& entry : snapshot) {
            // Skip listeners removed while earlier ones ran.
            bool still_there = std::any_of(listeners_.begin(), listeners_.end(),
                                           [&](const Entry& e) { return e.id == entry.id; });
            if (!still_there) continue;
            delivering_id_ = entry.id;
            // Held through the call: a listener may drop the hub's last owner, and the hub must then end
            // here, with the lock let go, instead of under the running call.
            auto keep = weak.lock();
            lock.unlock();
            try {
                (*entry.listener)(notification);
            } catch (...) {
                // A listener's fault must not end the notification thread.
            }
            lock.lock();
            delivering_id_ = 0;
            delivered_.notify_all();
            const bool stop = stopping_;
            lock.unlock();
            keep.reset();
            if (stop || weak.expired()) return;  // nothing of the hub may be touched once it is gone
            lock.lock();
            if (stopping_) return;
        }
    }
}

}  // namespace tavelo::audio
