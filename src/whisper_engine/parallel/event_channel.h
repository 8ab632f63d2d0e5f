/*
 * Carries processing events from the threads that produce them to a single reader. `open` makes
 * both ends over one shared block: copies of the Sender append to its queue and wake the Receiver,
 * which takes events out in the order they were queued. The mutex guards both the queue and the
 * flag that tells senders whether anyone still reads.
 */
#pragma once

#include "whisper_engine/parallel/batch_types.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tavelo::whisper_engine {

// The processor's unbounded event channel. Sending never waits; once the receiver is gone, events are
// dropped.
class EventChannel {
    // Owned jointly by both ends, so it stays valid whichever end goes first.
    struct Shared {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<ProcessingEvent> events;
        bool receiver_alive = true;
    };

public:
    class Sender {
    public:
        explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        void send(ProcessingEvent event) const {
            {
                std::lock_guard lock(shared_->mutex);
                // Checked under the lock the Receiver's destructor takes, so no event can slip in
                // after the queue was cleared.
                if (!shared_->receiver_alive) return;
                shared_->events.push_back(std::move(event));
            }
            shared_->ready.notify_all();
        }

    private:
        std::shared_ptr<Shared> shared_;
    };

    class Receiver {
    public:
        explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        // Senders may keep the shared block alive long afterwards, so the unread events are freed
        // here.
        ~Receiver() {
            std::lock_guard lock(shared_->mutex);
            shared_->receiver_alive = false;
            shared_->events.clear();
        }
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;

        // The next event, waiting at most `limit` for one.
        std::optional<ProcessingEvent> recv_for(std::chrono::milliseconds limit) {
            std::unique_lock lock(shared_->mutex);
            // The predicate makes an event queued earlier return at once and keeps a spurious
            // wake-up from ending the wait.
            if (!shared_->ready.wait_for(lock, limit, [&] { return !shared_->events.empty(); }))
                return std::nullopt;
            ProcessingEvent event = std::move(shared_->events.front());
            shared_->events.pop_front();
            return event;
        }

    private:
        std::shared_ptr<Shared> shared_;
    };

    static std::pair<Sender, std::unique_ptr<Receiver>> open() {
        auto shared = std::make_shared<Shared>();
        return {Sender(shared), std::make_unique<Receiver>(shared)};
    }
};

using EventReceiver = std::unique_ptr<EventChannel::Receiver>;

}  // namespace tavelo::whisper_engine
