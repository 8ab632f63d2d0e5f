/*
 * Holds the process-wide state on which starts, stops and the running recording meet, and makes
 * starts and stops take turns. The claim state sits in one struct under one mutex and one
 * condition variable: claims set its flags, and the waiting functions sleep until the flags they
 * test change. The manager and the transcription task have slots with their own locks. Where both
 * are needed, the manager slot's lock is taken first and the claims' lock second; the reverse
 * order could deadlock.
 */
#include "recording/recording_slots.h"

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::recording {
namespace {

struct Claims {
    std::mutex mutex;
    std::condition_variable changed;
    bool starting = false;
    std::uint64_t arrived_starts = 0;  // answered by none yet
    bool program_ending = false;
    bool stopping = false;
    // A count, not a flag: a waiter compares it with the value it saw, so it still notices a
    // finished stop when a new stop has claimed before it wakes.
    std::uint64_t stops_finished = 0;
    Result<void> last_stop_result;
};

Claims& claims() {
    static Claims instance;
    return instance;
}

}  // namespace

RecordingManagerSlot& recording_manager_slot() {
    static RecordingManagerSlot slot;
    return slot;
}

std::atomic<bool>& is_recording_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

TranscriptionTaskSlot& transcription_task_slot() {
    static TranscriptionTaskSlot slot;
    return slot;
}

StartClaim::StartClaim() {
    auto& c = claims();
    std::lock_guard lock(c.mutex);
    program_ending_ = c.program_ending;
    if (!c.starting && !c.program_ending) claimed_ = c.starting = true;
}

const char* StartClaim::refusal() const {
    return program_ending_ ? "Recording cannot start: the program is ending"
                           : "Recording already in progress";
}

StartClaim::~StartClaim() {
    if (!claimed_) return;
    auto& c = claims();
    {
        std::lock_guard lock(c.mutex);
        c.starting = false;
    }
    // Waiters with different conditions share this variable, so waking just one could pick a
    // waiter that still has to wait.
    c.changed.notify_all();
}

bool start_in_progress() {
    auto& c = claims();
    std::lock_guard lock(c.mutex);
    return c.starting;
}

void wait_for_start_to_end() {
    auto& c = claims();
    std::unique_lock lock(c.mutex);
    c.changed.wait(lock, [&] { return !c.starting; });
}

std::shared_ptr<void> start_arrived() {
    // Counted while it lives.
    struct ArrivedStart {
        ArrivedStart() {
            auto& c = claims();
            std::lock_guard lock(c.mutex);
            ++c.arrived_starts;
        }
        ~ArrivedStart() {
            auto& c = claims();
            {
                std::lock_guard lock(c.mutex);
                --c.arrived_starts;
            }
            c.changed.notify_all();
        }
        ArrivedStart(const ArrivedStart&) = delete;
        ArrivedStart& operator=(const ArrivedStart&) = delete;
    };
    return std::make_shared<ArrivedStart>();
}

bool refuse_starts_from_now() {
    auto& c = claims();
    std::lock_guard lock(c.mutex);
    c.program_ending = true;
    // Set and asked under one lock: a start has either claimed before this and is counted here, or
    // it finds the flag and is refused.
    return c.starting || c.arrived_starts > 0;
}

bool wait_for_start_to_end_until(std::chrono::steady_clock::time_point deadline) {
    auto& c = claims();
    std::unique_lock lock(c.mutex);
    return c.changed.wait_until(lock, deadline, [&] { return !c.starting && c.arrived_starts == 0; });
}

StopClaim::StopClaim() {
    auto& c = claims();
    std::unique_lock lock(c.mutex);
    if (!c.stopping) {
        claimed_ = c.stopping = true;
        return;
    }
    const auto seen = c.stops_finished;
    c.changed.wait(lock, [&] { return c.stops_finished != seen; });
    result_ = c.last_stop_result;
}

void StopClaim::finish(const Result<void>& result) {
    if (!claimed_ || finished_) return;
    finished_ = true;
    auto& c = claims();
    {
        std::lock_guard lock(c.mutex);
        c.stopping = false;
        c.last_stop_result = result;
        ++c.stops_finished;
    }
    c.changed.notify_all();
}

bool stop_in_progress() {
    auto& c = claims();
    std::lock_guard lock(c.mutex);
    return c.stopping;
}

StopClaim::~StopClaim() {
    // Without this, a stop left by an early return or an exception would keep `stopping` set, and
    // later stops would wait forever.
    if (claimed_ && !finished_) finish(make_error("The stop ended abnormally"));
}

void with_live_manager(const std::weak_ptr<audio::RecordingState>& state,
                       const std::function<void(RecordingManager&)>& action) {
    auto& slot = recording_manager_slot();
    std::lock_guard lock(slot.mutex);
    auto live = state.lock();
    // Comparing the states ties a late callback to its own recording: a newer manager in the slot
    // has another state and is left alone. `action` runs with the slot's lock held, so it must not
    // lock the slot again.
    if (!live || !slot.manager || slot.manager->state() != live || stop_in_progress()) return;
    action(*slot.manager);
}

}  // namespace tavelo::recording
