#pragma once

// The shared state of one running recording: flags, times, devices, the pipeline's input sender, error
// counters with the error policy, and chunk statistics. Every operation may be called from any thread.

#include "audio/audio_channel.h"
#include "audio/audio_chunk.h"
#include "audio/audio_error.h"
#include "audio/devices/configuration.h"
#include "audio/lane_activity.h"
#include "util/result.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tavelo::audio {

struct RecordingStats {
    std::uint64_t chunks_processed = 0;
    std::optional<std::chrono::steady_clock::time_point> last_chunk_time;
    // Samples that arrived as NaN or infinity and were replaced by zero before conditioning.
    std::uint64_t non_finite_samples = 0;
    // Samples each lane handed to the pipeline; the pipeline lays them out at its own rate.
    std::uint64_t microphone_samples = 0;
    std::uint64_t system_samples = 0;
    // Where each lane's last chunk ends on the timeline, in seconds.
    double microphone_end_seconds = 0.0;
    double system_end_seconds = 0.0;
};

class RecordingState {
public:
    // The lane is the stream the error came from, when one did (a failed write of the meeting files has
    // none).
    using ErrorCallback =
        std::function<void(const AudioError&, std::optional<recording_state::DeviceType> lane)>;

    static std::shared_ptr<RecordingState> create();
    RecordingState(const RecordingState&) = delete;
    RecordingState& operator=(const RecordingState&) = delete;

    // The durations count from here until the first blocks reach the pipeline, and from the earliest of
    // their first samples after it: a sound server that starts delivering late recorded nothing before.
    void start_recording();
    void stop_recording();
    // True once a block has reached the pipeline; waits at most `limit`, less when the recording stops.
    bool wait_for_first_block(std::chrono::milliseconds limit) const;
    // The lanes whose first block the timeline waits for, so that it starts at the earliest capture of
    // them all, not at whichever lane's block happened to arrive first. Their blocks are held until each
    // has delivered, for at most a second; without a call none is waited for.
    void await_first_blocks_of(bool microphone, bool system);
    // `at`: the instant the pause begins or ends (a test places it among its blocks' capture times).
    util::Result<void> pause_recording(
        std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now());
    util::Result<void> resume_recording(
        std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now());

    // The only way chunks enter the pipeline. The chunk's timestamp becomes its place on the recording's
    // timeline: the seconds from the timeline's start (see `await_first_blocks_of`) to `captured_at` (its
    // own first sample's capture), less the pauses that ended before it; without `captured_at` it follows
    // its lane's last chunk. What a pause covers goes by capture time too: the part of a chunk captured while
    // paused is dropped, however late or early it arrives; a chunk without `captured_at` is dropped while
    // paused.
    util::Result<void> send_audio_chunk(AudioChunk chunk);
    util::Result<void> send_audio_chunk(AudioChunk chunk, std::chrono::steady_clock::time_point captured_at);
    void set_audio_sender(AudioSender sender);

    void report_error(AudioError error, std::optional<recording_state::DeviceType> lane = std::nullopt);
    bool has_fatal_error() const;
    // The callback runs under its own lock: it must neither report an error nor replace the callback.
    void set_error_callback(ErrorCallback callback);
    std::optional<AudioError> last_error() const;
    std::uint32_t error_count() const { return error_count_.load(); }
    std::uint32_t recoverable_error_count() const { return recoverable_error_count_.load(); }

    SharedAudioDevice get_microphone_device() const;
    SharedAudioDevice get_system_device() const;
    void set_microphone_device(SharedAudioDevice device);
    void set_system_device(SharedAudioDevice device);
    std::optional<std::pair<SharedAudioDevice, recording_state::DeviceType>> get_disconnected_device() const;
    void stop_reconnecting();

    std::optional<double> get_recording_duration() const;
    double get_total_pause_duration() const;
    std::optional<double> get_current_pause_duration() const;
    std::optional<double> get_active_recording_duration() const;
    // How far the recording has come in the audio the pipeline was given (the lane that reaches further),
    // on the clock of the transcript's audio_start_time; unlike the active duration it does not count time
    // before capture began or audio still on its way. After the stop it is the recording's length: the
    // stop's flush fills the lanes up to the active duration, heard or not.
    double recorded_seconds() const;

    // Where the running pause, or else the last one that ended, stands on the recording's timeline: what
    // was captured before it ends there and what was captured after it begins there.
    double pause_place_seconds() const;

    RecordingStats get_stats() const;
    // What each lane delivered last, of every block sent while not paused.
    const LaneActivity& lane_activity() const { return lane_activity_; }
    LaneActivity& lane_activity() { return lane_activity_; }
    void count_non_finite_samples(std::uint64_t count);

    bool is_recording() const { return is_recording_.load(); }
    bool is_paused() const { return is_paused_.load(); }
    bool is_reconnecting() const { return is_reconnecting_.load(); }

    void cleanup();

private:
    RecordingState() = default;
    using Clock = std::chrono::steady_clock;
    util::Result<void> send_placed(AudioChunk chunk, std::optional<Clock::time_point> captured_at);
    util::Result<void> send_piece(AudioChunk chunk, std::optional<Clock::time_point> captured_at);
    // With audio_sender_mutex_ held: the chunk placed on the timeline and handed to the sender.
    util::Result<void> place_and_send(AudioChunk chunk, std::optional<Clock::time_point> captured_at);
    bool front_complete(Clock::time_point now) const;
    util::Result<void> release_front();
    void start_clock_at(Clock::time_point first_sample);

    struct HeldChunk {
        AudioChunk chunk;
        std::optional<Clock::time_point> captured_at;
        Clock::time_point first_sample;  // captured_at, or else as long before its arrival as it lasts
    };

    mutable std::mutex microphone_device_mutex_;
    SharedAudioDevice microphone_device_;
    mutable std::mutex system_device_mutex_;
    SharedAudioDevice system_device_;
    mutable std::mutex disconnected_device_mutex_;
    std::optional<std::pair<SharedAudioDevice, recording_state::DeviceType>> disconnected_device_;
    mutable std::mutex audio_sender_mutex_;
    std::optional<AudioSender> audio_sender_;
    // Until the timeline starts, guarded by audio_sender_mutex_: the blocks held for the awaited lanes.
    std::vector<HeldChunk> front_;
    std::optional<Clock::time_point> front_since_;
    bool awaits_microphone_ = false;
    bool awaits_system_ = false;
    mutable std::mutex last_error_mutex_;
    std::optional<AudioError> last_error_;
    mutable std::mutex error_callback_mutex_;
    ErrorCallback error_callback_;
    LaneActivity lane_activity_;
    mutable std::mutex stats_mutex_;
    RecordingStats stats_;
    mutable std::mutex start_time_mutex_;
    std::optional<Clock::time_point> start_time_;
    std::optional<Clock::time_point> stop_time_;  // set by the first stop; guarded by start_time_mutex_
    std::atomic<bool> first_block_sent_{false};
    mutable std::condition_variable first_block_cv_;  // with start_time_mutex_
    mutable std::mutex pause_start_time_mutex_;
    std::optional<Clock::time_point> pause_start_time_;
    // The pauses that ended, in order; guarded by pause_start_time_mutex_.
    std::vector<std::pair<Clock::time_point, Clock::time_point>> pauses_;
    mutable std::mutex total_pause_duration_mutex_;
    Clock::duration total_pause_duration_{0};
    std::atomic<std::uint32_t> error_count_{0};
    std::atomic<std::uint32_t> recoverable_error_count_{0};
    std::atomic<bool> is_recording_{false};
    std::atomic<bool> is_paused_{false};
    std::atomic<bool> is_reconnecting_{false};
};

}  // namespace tavelo::audio
