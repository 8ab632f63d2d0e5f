#pragma once

// The process-wide statics of a recording: RECORDING_MANAGER, IS_RECORDING, TRANSCRIPTION_TASK and
// TRANSCRIPT_LISTENER, plus the claims that keep two starts, and two stops, apart. Each lock is held only
// to take or clone its content, never across a wait (the manual reconnection excepted).

#include "recording/recording_hooks.h"
#include "recording/recording_manager.h"
#include "util/result.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tavelo::recording {

struct RecordingManagerSlot {
    std::mutex mutex;
    std::unique_ptr<RecordingManager> manager;
};

struct TranscriptionTaskSlot {
    std::mutex mutex;
    std::optional<TranscriptionTask> task;
};

RecordingManagerSlot& recording_manager_slot();    // RECORDING_MANAGER
std::atomic<bool>& is_recording_flag();            // IS_RECORDING
TranscriptionTaskSlot& transcription_task_slot();  // TRANSCRIPTION_TASK

// One start at a time: claimed by compare-exchange at entry, released when the start ends either way.
// A stop that arrives meanwhile waits for the start to end. Once the program is ending no start is claimed.
class StartClaim {
public:
    StartClaim();
    ~StartClaim();
    StartClaim(const StartClaim&) = delete;
    StartClaim& operator=(const StartClaim&) = delete;
    bool claimed() const { return claimed_; }
    // The text of a start that got no claim.
    const char* refusal() const;

private:
    bool claimed_ = false;
    bool program_ending_ = false;
};
bool start_in_progress();
void wait_for_start_to_end();

// A start call from its arrival until it is answered, whether a worker has begun it yet or not: the
// program's end waits for each, so every start that arrived gets its answer (refused when the end began
// before its claim). Held by the command layer through `CommandRegistry::hold_on_arrival`.
std::shared_ptr<void> start_arrived();

// The program is ending: no start is claimed from now on. True when one was under way or arrived at
// that moment.
bool refuse_starts_from_now();
// Waits for the start under way, and every start that has arrived, to end; false when one still runs at
// `deadline`.
bool wait_for_start_to_end_until(std::chrono::steady_clock::time_point deadline);

// One stop at a time: a second caller waits for the running stop and returns its result.
class StopClaim {
public:
    StopClaim();
    ~StopClaim();
    StopClaim(const StopClaim&) = delete;
    StopClaim& operator=(const StopClaim&) = delete;
    // False: another stop ran meanwhile; `result()` is its outcome.
    bool claimed() const { return claimed_; }
    const util::Result<void>& result() const { return result_; }
    void finish(const util::Result<void>& result);

private:
    bool claimed_ = false;
    bool finished_ = false;
    util::Result<void> result_;
};
// True from a stop's claim to its end.
bool stop_in_progress();

// Runs `action` on the manager of the recording that `state` belongs to, under RECORDING_MANAGER's lock,
// so it never runs beside a command, another device change or the stop; not once that recording is gone
// or its stop has begun (between the stop's claim and its taking the manager nothing is reopened either,
// since the stop is about to close every stream).
void with_live_manager(const std::weak_ptr<audio::RecordingState>& state,
                       const std::function<void(RecordingManager&)>& action);

}  // namespace tavelo::recording
