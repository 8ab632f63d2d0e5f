#pragma once

#include "util/result.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tavelo::audio {

class NotificationHub;

// One connection to the sound server: a threaded main loop and its context. Shared by the platform and
// every stream opened on it, so a stream keeps its connection alive after the platform reconnects.
// All PulseAudio calls happen with the loop locked (`Locked`); callbacks run on the loop thread.
class PulseConnection {
public:
    static util::Result<std::shared_ptr<PulseConnection>> connect(std::shared_ptr<NotificationHub> hub,
                                                                  std::chrono::milliseconds timeout);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Scoped lock of the main loop. Must not be taken on the loop thread.
    class Locked {
    public:
        explicit Locked(PulseConnection& connection);
        ~Locked();
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    bool is_ready();  // takes the lock
    bool in_loop_thread() const;
    pa_threaded_mainloop* loop() { return loop_; }
    pa_context* context() { return context_; }

    // With the lock held: waits until `done` holds, the context fails, or `timeout` passes. False when
    // it did not come true.
    bool wait_locked(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // With the lock held: starts an operation with `start` and waits for it to finish.
    util::Result<void> run_locked(const std::function<pa_operation*(pa_context*)>& start,
                                  std::chrono::milliseconds timeout);
    std::string last_error_locked();

private:
    PulseConnection() = default;
    static void on_context_state(pa_context* context, void* self);
    static void on_subscription(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                                void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::shared_ptr<NotificationHub> hub_;
};

}  // namespace tavelo::audio
