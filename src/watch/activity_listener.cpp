/*
 * A background thread turns the sound server's notifications into debounced reports of activity.
 * The subscription's callback only sets a flag and wakes the thread, which then lists the
 * processes afresh, filters them and hands the result to the debounce. The flags shared with the
 * constructor, the destructor and the callback are guarded by `mutex_`, which is released during a
 * listing or a report. A timed wake-up only tests the connection, so a report always starts from a
 * notification.
 */
#include "watch/activity_listener.h"

#include "core/logging/log.h"
#include "util/own_thread.h"

#include <fmt/format.h>

using tavelo::util::Result;

namespace tavelo::watch {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::watch";

bool uses(const audio::ProcessInfo& process, StreamDirection direction) {
    return direction == StreamDirection::Input ? process.running_input : process.running_output;
}

std::string client_name(const audio::ProcessInfo& process) {
    return process.name.empty() ? fmt::format("Process {}", process.pid) : process.name;
}

// Matches substrings: the entry "Tavelo" also drops "Tavelo Helper", and an empty entry is found
// in every name.
bool is_ignored(const std::string& name, const std::vector<std::string>& ignored) {
    for (const auto& entry : ignored)
        if (name.find(entry) != std::string::npos) return true;
    return false;
}

// Names of the other clients using `direction`, ignored ones left out: they count as not using it at
// all, so an ignored application neither starts nor holds an activation.
Result<std::vector<std::string>> other_users(audio::AudioPlatform& platform, StreamDirection direction,
                                             const std::vector<std::string>& ignored) {
    auto listed = platform.list_processes();
    if (!listed) return std::move(listed).take_error();
    std::vector<std::string> names;
    for (const auto& process : *listed) {
        if (process.is_own_process || !uses(process, direction)) continue;
        // The fallback name is built before the check, so an ignored entry "Process" also covers
        // nameless clients such as "Process 412".
        auto name = client_name(process);
        if (!is_ignored(name, ignored)) names.push_back(std::move(name));
    }
    return names;
}
}  // namespace

DebounceState::DebounceState(Clock::time_point start, std::chrono::milliseconds activate_debounce,
                             std::chrono::milliseconds deactivate_debounce)
    : last_change_(start), activate_debounce_(activate_debounce), deactivate_debounce_(deactivate_debounce) {}

// With 2000 ms to activate, 5000 ms to deactivate and a start at 0: active at 1500 is dropped,
// active at 2500 is accepted, inactive at 6000 is dropped because only 3500 ms have passed, and
// inactive at 7500 is accepted. An interval of 0 accepts every change at once.
bool DebounceState::observe(bool active, Clock::time_point now) {
    if (active == is_active_) return false;
    auto debounce = active ? activate_debounce_ : deactivate_debounce_;
    // A `now` before the last change counts as no time passed, not as a negative interval.
    auto elapsed = now > last_change_ ? now - last_change_ : Clock::duration::zero();
    if (elapsed < debounce) return false;
    is_active_ = active;
    last_change_ = now;
    return true;
}

std::vector<std::string> list_apps_using(audio::AudioPlatform& platform, StreamDirection direction,
                                         const std::vector<std::string>& ignored) {
    auto users = other_users(platform, direction, ignored);
    if (!users) {
        LOG_ERROR("Failed to get audio processes: {}", users.error());
        return {};
    }
    return std::move(*users);
}

ActivityListener::ActivityListener(std::shared_ptr<audio::AudioPlatform> platform,
                                   ActivityListenerOptions options, Report report)
    : platform_(std::move(platform)), options_(std::move(options)), report_(std::move(report)) {
    thread_ = util::start_thread("mic-watch", [this] { run(); });
    // The state at the start is taken before start returns, so that every later change is judged.
    std::unique_lock lock(mutex_);
    // The predicate also covers a thread that is ready before this wait begins. run() sets
    // `ready_` even when the server cannot be reached, so an outage does not block construction
    // for good.
    wake_.wait(lock, [this] { return ready_; });
}

// Must not run on the listener's own thread, for example from inside a report, because a thread
// cannot join itself.
ActivityListener::~ActivityListener() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so the thread cannot miss it between testing its predicate and going
        // to sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ActivityListener::run() {
    DebounceState debounce(DebounceState::Clock::now(), options_.activate_debounce,
                           options_.deactivate_debounce);
    // Subscribed before the first listing: a change that falls in between sets `changed_` and is
    // examined in the first round of the loop.
    auto subscription = platform_->subscribe([this](audio::PlatformNotification notification) {
        if (notification != audio::PlatformNotification::ProcessActivityChanged) return;
        {
            std::lock_guard lock(mutex_);
            changed_ = true;
        }
        wake_.notify_all();
    });

    // The state at the start is taken without a report.
    auto initial = other_users(*platform_, options_.direction, options_.ignored_apps);
    bool connected = initial.ok();
    if (connected) {
        debounce.adopt(!initial->empty());
        LOG_INFO("{} listener added successfully", options_.log_name);
    } else {
        LOG_WARN("{} cannot reach the sound server: {}", options_.log_name, initial.error());
    }

    std::unique_lock lock(mutex_);
    ready_ = true;
    wake_.notify_all();
    while (true) {
        wake_.wait_for(lock, options_.health_interval, [this] { return stopping_ || changed_; });
        if (stopping_) break;
        // Cleared before the listing, so a notification arriving during it causes another round,
        // while several that came earlier share this one.
        bool notified = std::exchange(changed_, false);
        lock.unlock();
        auto users = other_users(*platform_, options_.direction, options_.ignored_apps);
        auto now = DebounceState::Clock::now();
        if (!users) {
            // Logged once per outage; the state is kept until the server is back.
            if (connected) LOG_WARN("{} lost the sound server: {}", options_.log_name, users.error());
            connected = false;
        } else if (!connected) {
            // Whatever changed while the server was away is adopted silently, like a new default device.
            connected = true;
            debounce.adopt(!users->empty());
            LOG_INFO("{} reconnected to the sound server", options_.log_name);
        } else if (notified && debounce.observe(!users->empty(), now)) {
            if (debounce.is_active())
                report_(true, std::move(*users));
            else
                report_(false, {});
        }
        lock.lock();
    }
    // Released before unsubscribing, so a notification callback waiting for the mutex can still
    // finish.
    lock.unlock();
    subscription.reset();
}

}  // namespace tavelo::watch
