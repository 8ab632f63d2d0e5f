/*
 * Runs a PulseAudio context on its own loop thread, turns the library's asynchronous requests into
 * blocking calls with a deadline, and passes the server's change events on to the hub. A caller
 * takes the loop lock, starts a request and sleeps in wait_locked, while callbacks on the loop
 * thread signal it to look again. A context that fails is not revived: waits on it end early and
 * is_ready turns false, so the owner has to connect anew.
 */
#include "audio/platform/pulse_connection.h"

#include "audio/platform/notification_hub.h"
#include "core/logging/log.h"

using tavelo::util::ErrorKind;
using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;

namespace tavelo::audio {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::platform";
constexpr const char* kClientName = "Tavelo";

// Lives on the stack of wait_locked. Both sides touch it with the loop lock held, so a plain bool
// is enough.
struct TimeoutFlag {
    pa_threaded_mainloop* loop;
    bool fired = false;
};

void on_timeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* flag = static_cast<TimeoutFlag*>(userdata);
    flag->fired = true;
    pa_threaded_mainloop_signal(flag->loop, 0);
}

bool context_dead(pa_context* context) {
    auto state = pa_context_get_state(context);
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}
}  // namespace

// Keeps only the raw loop pointer, so the connection must outlive the lock.
PulseConnection::Locked::Locked(PulseConnection& connection) : loop_(connection.loop_) {
    pa_threaded_mainloop_lock(loop_);
}
PulseConnection::Locked::~Locked() { pa_threaded_mainloop_unlock(loop_); }

Result<std::shared_ptr<PulseConnection>> PulseConnection::connect(std::shared_ptr<NotificationHub> hub,
                                                                  std::chrono::milliseconds timeout) {
    auto self = std::shared_ptr<PulseConnection>(new PulseConnection());
    self->hub_ = std::move(hub);
    self->loop_ = pa_threaded_mainloop_new();
    if (!self->loop_) return make_error(ErrorKind::NoSoundServer, std::string(kAudioSystemUnavailable));
    pa_threaded_mainloop_set_name(self->loop_, "pulse-audio");

    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kClientName);
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.tavelo.ai");
    self->context_ =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(self->loop_), kClientName, props);
    pa_proplist_free(props);
    if (!self->context_) return make_error(ErrorKind::NoSoundServer, std::string(kAudioSystemUnavailable));
    // The callback gets a raw pointer, not a share in the ownership, which is why the destructor
    // clears it before the object goes.
    pa_context_set_state_callback(self->context_, &PulseConnection::on_context_state, self.get());

    if (pa_threaded_mainloop_start(self->loop_) < 0)
        return make_error(ErrorKind::NoSoundServer, std::string(kAudioSystemUnavailable));

    // Declared after self, so an early return unlocks before the connection is destroyed; the
    // destructor takes the lock itself and then stops the loop.
    Locked lock(*self);
    // The null server name picks the library's default server, and NOAUTOSPAWN makes an absent
    // server an error instead of having the library start one.
    if (pa_context_connect(self->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        LOG_DEBUG("Sound server connection refused: {}", pa_strerror(pa_context_errno(self->context_)));
        return make_error(ErrorKind::NoSoundServer, std::string(kAudioSystemUnavailable));
    }
    bool ready =
        self->wait_locked([&] { return pa_context_get_state(self->context_) == PA_CONTEXT_READY; }, timeout);
    if (!ready) {
        LOG_DEBUG("Sound server not reachable: {}", pa_strerror(pa_context_errno(self->context_)));
        return make_error(ErrorKind::NoSoundServer, std::string(kAudioSystemUnavailable));
    }
    pa_context_set_subscribe_callback(self->context_, &PulseConnection::on_subscription, self.get());
    auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK_INPUT |
        PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SERVER);
    // The reply is not waited for: unref gives up only our reference and the request goes on. A
    // failed subscription leaves the connection usable, but without events.
    if (pa_operation* op = pa_context_subscribe(self->context_, mask, nullptr, nullptr))
        pa_operation_unref(op);
    LOG_DEBUG("Connected to sound server {}",
              pa_context_get_server(self->context_) ? pa_context_get_server(self->context_) : "");
    return self;
}

PulseConnection::~PulseConnection() {
    if (loop_) {
        // connect can give up with no loop or no context, so each is torn down only if it was
        // made.
        if (context_) {
            pa_threaded_mainloop_lock(loop_);
            // Disconnecting changes the context's state, which would otherwise call back into an
            // object being destroyed.
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            pa_threaded_mainloop_unlock(loop_);
        }
        // Stopping waits for the loop thread to end, so the lock must be free by now and this must
        // not run on that thread.
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }
}

bool PulseConnection::is_ready() {
    Locked lock(*this);
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool PulseConnection::in_loop_thread() const { return pa_threaded_mainloop_in_thread(loop_) != 0; }

// Waiting releases the loop lock and takes it back on waking, so callbacks can run meanwhile. A
// signal wakes every waiter on the loop, whatever it was meant for, hence the condition is tested
// again each time round.
bool PulseConnection::wait_locked(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    TimeoutFlag flag{loop_};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    struct timeval when {};
    pa_gettimeofday(&when);
    // The library counts in microseconds: a timeout of 5000 ms becomes 5,000,000.
    pa_timeval_add(&when, static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
    pa_time_event* timer = api->time_new(api, &when, &on_timeout, &flag);
    bool ok = false;
    while (true) {
        // Tested before the timer and the context, so a condition that comes true just as time
        // runs out still counts as success.
        if (done()) {
            ok = true;
            break;
        }
        if (flag.fired || context_dead(context_)) break;
        pa_threaded_mainloop_wait(loop_);
    }
    // The timer points at the local flag, so it has to be freed before this frame ends.
    api->time_free(timer);
    return ok;
}

// Result callbacks given by start run on the loop thread during the wait, so what they fill in can
// be read once this returns, with the lock still held.
Result<void> PulseConnection::run_locked(const std::function<pa_operation*(pa_context*)>& start,
                                         std::chrono::milliseconds timeout) {
    if (pa_context_get_state(context_) != PA_CONTEXT_READY)
        return make_error(ErrorKind::NoSoundServer, std::string(kAudioSystemUnavailable));
    pa_operation* op = start(context_);
    if (!op) return make_error(last_error_locked());
    // The lock has been held since the start, so the operation cannot finish before this callback
    // is in place to wake the wait.
    pa_operation_set_state_callback(
        op,
        [](pa_operation*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        loop_);
    bool finished = wait_locked([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, timeout);
    // An operation can also end as cancelled, for instance when the context goes down, so having
    // finished is not enough.
    bool done = finished && pa_operation_get_state(op) == PA_OPERATION_DONE;
    // After a timeout the caller's buffers may go out of scope; cancelling keeps a late reply from
    // writing into them.
    if (!finished) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!done) {
        // A dead context is told apart from a slow reply, so callers can see that the server
        // itself is gone.
        if (context_dead(context_))
            return make_error(ErrorKind::NoSoundServer, std::string(kAudioSystemUnavailable));
        return make_error("the sound server did not answer");
    }
    return ok_result();
}

std::string PulseConnection::last_error_locked() { return pa_strerror(pa_context_errno(context_)); }

void PulseConnection::on_context_state(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseConnection*>(self)->loop_, 0);
}

// Runs on the loop thread with the lock held, so it only posts to the hub, whose own thread calls
// the listeners.
void PulseConnection::on_subscription(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    switch (facility) {
        case PA_SUBSCRIPTION_EVENT_SINK:
        case PA_SUBSCRIPTION_EVENT_SOURCE:
            // A change to an existing device, such as muting it, is a state change; a device added
            // or removed changes the list.
            connection->hub_->post(kind == PA_SUBSCRIPTION_EVENT_CHANGE
                                       ? PlatformNotification::DeviceStateChanged
                                       : PlatformNotification::DeviceListChanged);
            break;
        case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
        case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT:
            connection->hub_->post(PlatformNotification::ProcessActivityChanged);
            break;
        case PA_SUBSCRIPTION_EVENT_SERVER:
            connection->hub_->post(PlatformNotification::DefaultDeviceChanged);
            break;
        default: break;
    }
}

}  // namespace tavelo::audio
