/*
 * Lets a test command hold back the end of a recording's transcription task. The start hook still
 * starts the real task at once, but wraps its wait function so that the caller first blocks at a
 * shared gate. The command opens and closes that gate, which starts open.
 */
#include "app/test_stop_hold.h"

#include "recording/recording_hooks.h"
#include "shell/transports/call_router.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

using tavelo::util::Json;

namespace tavelo::app {
namespace {

class StopGate {
public:
    void set(bool held) {
        {
            std::lock_guard lock(mutex_);
            held_ = held;
        }
        // Notified after the lock is dropped, so a woken thread can take the mutex at once.
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        // The predicate lets a caller straight through an open gate and sends it back to sleep
        // after a spurious wakeup.
        cv_.wait(lock, [this] { return !held_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false;
};

}  // namespace

void install_test_stop_hold(shell::CallRouter& router) {
    if (!router.test_hooks()) return;
    // Shared by the hook and the command, so it lives as long as either of them.
    auto gate = std::make_shared<StopGate>();
    auto hooks = recording::recording_hooks();
    hooks.start_transcription_task = [start = hooks.start_transcription_task, gate](
                                         core::AppHandle& app,
                                         speech_pipeline::SpeechSegmentReceiver segments,
                                         recording::TranscriptSegmentSink sink) {
        auto task = start(app, std::move(segments), std::move(sink));
        return recording::TranscriptionTask{[wait = std::move(task.wait), gate] {
            gate->pass();
            return wait();
        }};
    };
    recording::set_recording_hooks(std::move(hooks));
    router.add_test_command("__test_hold_stop", [gate](const Json& args, core::ReplyChannel reply) {
        // Only a boolean true holds; {}, {"hold": "yes"} and a non-object all open the gate.
        gate->set(args.is_object() && args.contains("hold") && args["hold"].is_boolean() &&
                  args["hold"].get<bool>());
        reply.resolve(nullptr);
    });
}

}  // namespace tavelo::app
