#pragma once

#include "audio/audio_platform.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tavelo::audio {

// Delivers platform notifications to listeners on one thread of its own, so that the platform's
// audio thread never runs listener code and listeners may call the platform back.
class NotificationHub : public std::enable_shared_from_this<NotificationHub> {
public:
    static std::shared_ptr<NotificationHub> create();
    ~NotificationHub();

    // Never blocks; callable from the audio thread.
    void post(PlatformNotification notification);
    std::unique_ptr<Subscription> subscribe(AudioPlatform::Listener listener);
    // Stops the thread; queued notifications are dropped.
    void shutdown();

private:
    NotificationHub() = default;
    void run();
    void remove(int id);

    struct Entry {
        int id;
        std::shared_ptr<AudioPlatform::Listener> listener;
    };

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<PlatformNotification> queue_;
    std::vector<Entry> listeners_;
    int next_id_ = 1;
    int delivering_id_ = 0;  // listener running now, 0 when none
    std::condition_variable delivered_;
    std::thread::id thread_id_;
    bool stopping_ = false;
    std::thread thread_;

    friend class HubSubscription;
};

}  // namespace tavelo::audio
