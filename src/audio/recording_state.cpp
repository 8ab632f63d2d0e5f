/*
 * Carries captured blocks from the microphone and system lanes to a sender and stamps them on one
 * timeline in which pauses take no time. A chunk goes through send_placed, which cuts out paused
 * parts, then send_piece, which holds the first blocks until the awaited lanes have delivered,
 * then place_and_send, which stamps and counts it. Releasing the held blocks moves the start time
 * to their earliest sample, so timestamps and durations share one zero. Nested locks follow the
 * order audio_sender_mutex_, stats_mutex_, start_time_mutex_, pause_start_time_mutex_,
 * total_pause_duration_mutex_; another order could deadlock.
 */
#include "audio/recording_state.h"

#include "audio/frames_duration.h"
#include "audio/resample.h"
#include "core/logging/log.h"

#include <algorithm>
#include <cmath>

using tavelo::util::ErrorKind;
using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;

namespace tavelo::audio {
namespace {
constexpr std::string_view kLogTarget = "app_lib::recording_state";
// Limits are compared with >=, so the tenth recoverable error since the counters were last zeroed
// already stops the recording.
constexpr std::uint32_t kMaxRecoverableErrors = 10;
constexpr std::uint32_t kMaxTotalErrors = 15;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

std::shared_ptr<RecordingState> RecordingState::create() {
    return std::shared_ptr<RecordingState>(new RecordingState());
}

void RecordingState::start_recording() {
    is_recording_.store(true);
    {
        std::lock_guard lock(start_time_mutex_);
        // Provisional: start_clock_at replaces it with the capture time of the first sample once
        // the first blocks are released.
        start_time_ = Clock::now();
        stop_time_.reset();
    }
    first_block_sent_.store(false);
    {
        std::lock_guard lock(audio_sender_mutex_);
        front_.clear();
        front_since_.reset();
        // The awaited lanes are forgotten here, so await_first_blocks_of has an effect only when
        // called after start_recording.
        awaits_microphone_ = awaits_system_ = false;
    }
    error_count_.store(0);
    recoverable_error_count_.store(0);
    std::lock_guard lock(last_error_mutex_);
    last_error_.reset();
}

// The order matters: held blocks are released while the sender is still set and stop_time_ is
// still empty, because start_clock_at does nothing once a stop time exists. A repeated call keeps
// the first stop time.
void RecordingState::stop_recording() {
    {
        // Blocks held for a lane that never delivered were captured before the stop: they go in first.
        std::lock_guard lock(audio_sender_mutex_);
        if (!first_block_sent_.load()) (void)release_front();
    }
    is_recording_.store(false);
    {
        // The durations end here, not when they are read after the stop; a running pause ends with them.
        std::lock_guard lock(start_time_mutex_);
        if (start_time_ && !stop_time_) stop_time_ = Clock::now();
        // wait_for_first_block also ends on stop_time_; without this wake-up its caller would sit
        // out the whole limit when no block ever came.
        first_block_cv_.notify_all();
        std::lock_guard pause_lock(pause_start_time_mutex_);
        // The exchange empties the running pause as it is moved into pauses_, so the same stretch
        // cannot be counted both as running and as ended.
        if (auto started = std::exchange(pause_start_time_, std::nullopt); started && stop_time_) {
            pauses_.emplace_back(*started, *stop_time_);
            std::lock_guard total_lock(total_pause_duration_mutex_);
            total_pause_duration_ += *stop_time_ - *started;
        }
    }
    is_paused_.store(false);
    std::optional<AudioSender> sender;  // dropped outside the lock
    // Locals are destroyed in reverse order, so this lock, declared after `sender`, is released
    // before the old sender goes. From here on send_piece answers NotReady until a new sender is
    // set.
    std::lock_guard lock(audio_sender_mutex_);
    sender.swap(audio_sender_);
}

// `at` is the moment the pause takes effect on the timeline. Timed chunks captured before it still
// go out even if they arrive later, since send_placed compares capture times and not the paused
// flag.
Result<void> RecordingState::pause_recording(Clock::time_point at) {
    if (!is_recording_.load()) return make_error("Cannot pause when not recording");
    if (is_paused_.load()) return make_error("Recording is already paused");
    is_paused_.store(true);
    {
        std::lock_guard lock(pause_start_time_mutex_);
        pause_start_time_ = at;
    }
    LOG_INFO("Recording paused");
    return ok_result();
}

Result<void> RecordingState::resume_recording(Clock::time_point at) {
    if (!is_recording_.load()) return make_error("Cannot resume when not recording");
    if (!is_paused_.load()) return make_error("Recording is not paused");
    {
        std::lock_guard lock(pause_start_time_mutex_);
        if (auto started = std::exchange(pause_start_time_, std::nullopt)) {
            // An `at` earlier than the pause's start gives a pause of zero length, never a
            // negative one that would push later timestamps forward.
            const auto ended = std::max(at, *started);
            const auto pause = ended - *started;
            // Added under the same lock that cleared pause_start_time_, so send_placed sees this
            // pause either as running or as ended, never as missing.
            pauses_.emplace_back(*started, ended);
            {
                std::lock_guard total_lock(total_pause_duration_mutex_);
                total_pause_duration_ += pause;
            }
            LOG_INFO("Recording resumed after pause of {:.2f}s", seconds(pause));
        }
    }
    is_paused_.store(false);
    return ok_result();
}

Result<void> RecordingState::send_audio_chunk(AudioChunk chunk) { return send_placed(std::move(chunk), {}); }

Result<void> RecordingState::send_audio_chunk(AudioChunk chunk, Clock::time_point captured_at) {
    return send_placed(std::move(chunk), captured_at);
}

// Keeps the parts of a chunk outside the pauses. With 48000 samples at 48 kHz captured at 10.0 s
// and a pause from 10.25 to 10.5 s, samples 0 to 12000 go out at 10.25 s less their length, that
// is from 10.0 s, and samples 24000 to 48000 from 10.5 s.
Result<void> RecordingState::send_placed(AudioChunk chunk, std::optional<Clock::time_point> captured_at) {
    // Such a chunk has no stretch of time to compare with the pauses, so the paused flag decides
    // for it as a whole: during a pause it is dropped and success is returned. This includes flush
    // signals.
    if (!captured_at || chunk.sample_rate == 0 || chunk.data.empty() || is_flush_signal(chunk)) {
        if (is_paused_.load()) return ok_result();
        return send_piece(std::move(chunk), captured_at);
    }
    std::vector<std::pair<Clock::time_point, Clock::time_point>> paused;
    {
        std::lock_guard lock(pause_start_time_mutex_);
        paused = pauses_;
        // A running pause has no end yet; the largest time point stands in, so everything from its
        // start onward is cut.
        if (pause_start_time_) paused.emplace_back(*pause_start_time_, Clock::time_point::max());
    }
    const Clock::time_point begin = *captured_at;
    const Clock::time_point end = begin + std::chrono::duration_cast<Clock::duration>(
                                              frames_duration(chunk.data.size(), chunk.sample_rate));
    // The parts of the chunk outside every pause, each sent at its own capture time.
    std::vector<std::pair<Clock::time_point, Clock::time_point>> kept;
    Clock::time_point cursor = begin;
    // Walks the pauses in the order they were added and relies on rising start times, since it
    // stops at the first one that begins after the chunk. The cursor marks the end of what is
    // already decided and never passes `end`, so a pause that outlasts the chunk leaves nothing
    // for the last part.
    for (const auto& [from, to] : paused) {
        if (to <= cursor) continue;
        if (from >= end) break;
        if (from > cursor) kept.emplace_back(cursor, from);
        cursor = std::min(std::max(cursor, to), end);
    }
    if (cursor < end) kept.emplace_back(cursor, end);
    // An untouched chunk is moved on whole, which saves the copy and the rounding of its edges.
    if (kept.size() == 1 && kept.front() == std::pair{begin, end}) return send_piece(std::move(chunk), begin);
    const auto sample_at = [&](Clock::time_point t) {
        // Rounded to the nearest sample, because clock ticks rarely fall exactly on one; the clamp
        // keeps a rounded edge inside the data.
        const auto frames = std::llround(seconds(t - begin) * double(chunk.sample_rate));
        return static_cast<std::size_t>(std::clamp<long long>(frames, 0, (long long)chunk.data.size()));
    };
    for (const auto& [from, to] : kept) {
        const std::size_t first = sample_at(from), last = sample_at(to);
        // A part shorter than about half a sample can round to nothing and is skipped.
        if (first >= last) continue;
        AudioChunk piece{std::vector<float>(chunk.data.begin() + std::ptrdiff_t(first),
                                            chunk.data.begin() + std::ptrdiff_t(last)),
                         0.0,
                         chunk.chunk_id,
                         chunk.sample_rate,
                         chunk.device_type,
                         chunk.handover};
        // A stream's taking over of its lane goes with its first audio outside the pause.
        if (chunk.handover == LaneHandover::TakesOver) chunk.handover = LaneHandover::None;
        // The first failure ends the loop, so later parts of this chunk are not sent. A chunk that
        // lies wholly in pauses never gets here and counts as success.
        if (auto sent = send_piece(std::move(piece), from); !sent) return sent;
    }
    return ok_result();
}

Result<void> RecordingState::send_piece(AudioChunk chunk, std::optional<Clock::time_point> captured_at) {
    // Noted before the sender is checked, so a lane counts as active even while no sender is set.
    lane_activity_.note_block(chunk.device_type, chunk.data);
    std::lock_guard lock(audio_sender_mutex_);
    if (!audio_sender_)
        return make_error(ErrorKind::NotReady, "Audio pipeline not ready - no sender available");
    // A flush signal is no audio: it keeps its own timestamp and takes no place on the timeline.
    if (is_flush_signal(chunk)) {
        if (!audio_sender_->send(std::move(chunk))) return make_error("Failed to send audio chunk");
        return ok_result();
    }
    // Flag and held blocks are read and changed under audio_sender_mutex_, so no later block can
    // overtake the held ones.
    if (first_block_sent_.load()) return place_and_send(std::move(chunk), captured_at);
    const auto now = Clock::now();
    const double length = chunk.sample_rate ? double(chunk.data.size()) / chunk.sample_rate : 0.0;
    // Without a capture time the last sample is taken to have just arrived: 4800 samples at 48 kHz
    // began 0.1 s ago. This estimate serves only to find the timeline's beginning; captured_at
    // stays empty, so place_and_send appends the block at its lane's end.
    const auto first_sample = captured_at.value_or(
        now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(length)));
    if (!front_since_) front_since_ = now;
    front_.push_back({std::move(chunk), captured_at, first_sample});
    if (!front_complete(now)) return ok_result();
    return release_front();
}

// Decides whether the held blocks may go. With no lane awaited, the first block is enough. The
// caller must hold audio_sender_mutex_.
bool RecordingState::front_complete(Clock::time_point now) const {
    constexpr auto kLongestWait = std::chrono::seconds(1);
    // No timer runs: the limit is looked at when another block arrives or the awaited lanes
    // change, so a silent lane can delay the release beyond one second.
    if (front_since_ && now - *front_since_ >= kLongestWait) return true;
    const auto delivered = [&](recording_state::DeviceType lane) {
        return std::any_of(front_.begin(), front_.end(),
                           [&](const HeldChunk& held) { return held.chunk.device_type == lane; });
    };
    return !front_.empty() && (!awaits_microphone_ || delivered(recording_state::DeviceType::Microphone)) &&
           (!awaits_system_ || delivered(recording_state::DeviceType::System));
}

// The caller must hold audio_sender_mutex_. The clock has to be set before any block is placed,
// since timestamps are measured from start_time_. Timed blocks that began at 5.00 s and 5.03 s get
// the timestamps 0 and 0.03.
Result<void> RecordingState::release_front() {
    if (front_.empty() || !audio_sender_) return ok_result();
    auto held = std::exchange(front_, {});
    front_since_.reset();
    // The timeline begins with the earliest first sample of the held blocks, which then sits at 0.
    start_clock_at(std::min_element(held.begin(), held.end(), [](const HeldChunk& a, const HeldChunk& b) {
                       return a.first_sample < b.first_sample;
                   })->first_sample);
    // Every held block is tried even after a failure, and the first error is the one returned.
    Result<void> sent = ok_result();
    for (auto& block : held)
        if (auto placed = place_and_send(std::move(block.chunk), block.captured_at); !placed && sent)
            sent = std::move(placed);
    // Told after the counts: whoever waited for the first block reads how far the recording has come.
    first_block_sent_.store(true);
    {
        // The waiter tests the flag under this mutex. Taking it before notifying closes the gap
        // between that test and its going to sleep, in which the wake-up would be lost.
        std::lock_guard time_lock(start_time_mutex_);
        first_block_cv_.notify_all();
    }
    return sent;
}

// Stamps a chunk and sends it; the caller must hold audio_sender_mutex_ and have a sender set.
// With the start at 100 s, a pause from 110 to 115 s and a capture at 130 s, the timestamp is 30 -
// 5 = 25 s.
Result<void> RecordingState::place_and_send(AudioChunk chunk, std::optional<Clock::time_point> captured_at) {
    const std::uint64_t samples = chunk.data.size();
    const double length = chunk.sample_rate ? double(samples) / chunk.sample_rate : 0.0;
    const bool microphone = chunk.device_type == recording_state::DeviceType::Microphone;
    // Only the pauses that ended before the chunk was captured come before it on the timeline.
    Clock::duration paused_before{0};
    if (captured_at) {
        std::lock_guard lock(pause_start_time_mutex_);
        // The comparison includes equality because a part cut by send_placed begins exactly where
        // its pause ended. That pause must count, or the part would leave a gap after the one
        // before it.
        for (const auto& [from, to] : pauses_)
            if (to <= *captured_at) paused_before += to - from;
    }
    {
        std::lock_guard stats_lock(stats_mutex_);
        // A chunk without a capture time continues its own lane without a gap, whatever the other
        // lane has reached.
        const double lane_end = microphone ? stats_.microphone_end_seconds : stats_.system_end_seconds;
        if (captured_at) {
            std::lock_guard time_lock(start_time_mutex_);
            chunk.timestamp =
                start_time_ ? seconds(*captured_at - *start_time_) - seconds(paused_before) : lane_end;
        } else {
            chunk.timestamp = lane_end;
        }
    }
    // Worked out before the chunk is moved into the sender; the sample count and lane were copied
    // earlier for the same reason.
    const double end = chunk.timestamp + length;
    lane_activity_.note_placed(chunk.device_type, chunk.timestamp, end);
    // The channel's own kind stays behind: a refused send counts as a processing failure.
    if (!audio_sender_->send(std::move(chunk))) return make_error("Failed to send audio chunk");
    // The statistics advance only after a successful send, so a refused chunk does not move the
    // lane's end and the next untimed chunk takes its place.
    std::lock_guard stats_lock(stats_mutex_);
    ++stats_.chunks_processed;
    (microphone ? stats_.microphone_samples : stats_.system_samples) += samples;
    double& lane_end = microphone ? stats_.microphone_end_seconds : stats_.system_end_seconds;
    // A chunk that ends earlier than one already sent must not pull the lane's end back.
    lane_end = std::max(lane_end, end);
    stats_.last_chunk_time = Clock::now();
    return ok_result();
}

// Names the lanes whose first block is worth waiting for. Dropping a lane can complete the set, so
// blocks already held are released at once instead of waiting for the next arrival.
void RecordingState::await_first_blocks_of(bool microphone, bool system) {
    std::lock_guard lock(audio_sender_mutex_);
    awaits_microphone_ = microphone;
    awaits_system_ = system;
    if (!first_block_sent_.load() && front_complete(Clock::now())) (void)release_front();
}

// Moves the zero of the timeline, before any block has been stamped. It does nothing without a
// start time or after a stop, so frozen durations keep their origin.
void RecordingState::start_clock_at(Clock::time_point first_sample) {
    std::lock_guard lock(start_time_mutex_);
    if (!start_time_ || stop_time_) return;
    // The timeline begins with the first block's first sample, so that block sits at 0.
    if (first_sample != *start_time_)
        LOG_INFO("First block captured {:.3f} s after the capture opened; the recording's time starts there",
                 seconds(first_sample - *start_time_));
    start_time_ = first_sample;
    // A pause that ended before the first block paused nothing.
    {
        std::lock_guard pause_lock(pause_start_time_mutex_);
        pauses_.clear();
    }
    std::lock_guard total_lock(total_pause_duration_mutex_);
    // Must be cleared together with pauses_: the active duration uses this sum and the timestamps
    // use the list, and the two would otherwise drift apart.
    total_pause_duration_ = Clock::duration{0};
}

// Returns true only if the first blocks were released, and false on a timeout or a stop before
// that. The predicate is tested again on each wake-up, so a spurious one does not end the wait.
bool RecordingState::wait_for_first_block(std::chrono::milliseconds limit) const {
    std::unique_lock lock(start_time_mutex_);
    first_block_cv_.wait_for(lock, limit, [&] { return first_block_sent_.load() || stop_time_; });
    return first_block_sent_.load();
}

// Needed again for each recording, because stop_recording drops the sender. The replaced sender
// ends up in `previous`, which is destroyed after the lock is released.
void RecordingState::set_audio_sender(AudioSender sender) {
    std::optional<AudioSender> previous(std::move(sender));
    std::lock_guard lock(audio_sender_mutex_);
    previous.swap(audio_sender_);
}

// A non-recoverable error stops the recording at once, a recoverable one only when the limit is
// reached. The stop comes before the callback, which therefore already finds the recording
// stopped.
void RecordingState::report_error(AudioError error, std::optional<recording_state::DeviceType> lane) {
    if (lane && error == AudioError::DeviceDisconnected) lane_activity_.note_lost(*lane);
    const std::uint32_t total = error_count_.fetch_add(1) + 1;
    if (is_recoverable(error)) {
        const std::uint32_t recoverable = recoverable_error_count_.fetch_add(1) + 1;
        LOG_WARN("Recoverable audio error ({}): {}", recoverable, audio_error_name(error));
        if (recoverable >= kMaxRecoverableErrors) {
            LOG_ERROR("Too many recoverable errors ({}), stopping recording", recoverable);
            stop_recording();
        }
    } else {
        LOG_ERROR("Non-recoverable audio error: {}", audio_error_name(error));
        stop_recording();
    }
    {
        std::lock_guard lock(last_error_mutex_);
        last_error_ = error;
    }
    {
        std::lock_guard lock(error_callback_mutex_);
        // Runs with error_callback_mutex_ held: set_error_callback and cleanup on other threads
        // wait until it returns, and the callback must not call either of them itself.
        if (error_callback_) error_callback_(error, lane);
    }
    if (total >= kMaxTotalErrors) {
        LOG_ERROR("Too many total audio errors ({}), stopping recording", total);
        stop_recording();
    }
}

bool RecordingState::has_fatal_error() const {
    std::lock_guard lock(last_error_mutex_);
    // start_recording zeroes the count before it clears last_error_; testing both keeps an error
    // of the previous recording from showing as fatal in between.
    return last_error_ && !is_recoverable(*last_error_) && error_count_.load() != 0;
}

void RecordingState::set_error_callback(ErrorCallback callback) {
    std::lock_guard lock(error_callback_mutex_);
    error_callback_ = std::move(callback);
}

std::optional<AudioError> RecordingState::last_error() const {
    std::lock_guard lock(last_error_mutex_);
    return last_error_;
}

SharedAudioDevice RecordingState::get_microphone_device() const {
    std::lock_guard lock(microphone_device_mutex_);
    return microphone_device_;
}

SharedAudioDevice RecordingState::get_system_device() const {
    std::lock_guard lock(system_device_mutex_);
    return system_device_;
}

void RecordingState::set_microphone_device(SharedAudioDevice device) {
    // Clearing the device with null does not count as opening the lane.
    if (device) lane_activity_.note_opened(recording_state::DeviceType::Microphone);
    std::lock_guard lock(microphone_device_mutex_);
    microphone_device_ = std::move(device);
}

void RecordingState::set_system_device(SharedAudioDevice device) {
    if (device) lane_activity_.note_opened(recording_state::DeviceType::System);
    std::lock_guard lock(system_device_mutex_);
    system_device_ = std::move(device);
}

std::optional<std::pair<SharedAudioDevice, recording_state::DeviceType>>
RecordingState::get_disconnected_device() const {
    std::lock_guard lock(disconnected_device_mutex_);
    return disconnected_device_;
}

void RecordingState::stop_reconnecting() {
    is_reconnecting_.store(false);
    {
        std::lock_guard lock(disconnected_device_mutex_);
        disconnected_device_.reset();
    }
    LOG_INFO("Stopped reconnection attempt");
}

// Clock time since the first sample with pauses included; it stands still once stop_time_ is set.
std::optional<double> RecordingState::get_recording_duration() const {
    std::lock_guard lock(start_time_mutex_);
    if (!start_time_) return std::nullopt;
    return seconds(stop_time_.value_or(Clock::now()) - *start_time_);
}

double RecordingState::get_total_pause_duration() const {
    std::lock_guard lock(total_pause_duration_mutex_);
    return seconds(total_pause_duration_);
}

std::optional<double> RecordingState::get_current_pause_duration() const {
    if (!is_paused_.load()) return std::nullopt;
    std::lock_guard lock(pause_start_time_mutex_);
    // The paused flag and the start of the pause change one after the other, so a reader can find
    // the flag set and no start yet.
    if (!pause_start_time_) return std::nullopt;
    return seconds(Clock::now() - *pause_start_time_);
}

// Time since the start less ended pauses and the running one. Started at 0 s, with 10 s of ended
// pauses and a pause running since 90 s, it gives 100 - 10 - 10 = 80 s at 100 s, and stays there
// until the resume.
std::optional<double> RecordingState::get_active_recording_duration() const {
    std::lock_guard lock(start_time_mutex_);
    if (!start_time_) return std::nullopt;
    const auto now = stop_time_.value_or(Clock::now());
    // In whole clock ticks, as the pause's place is: while paused the two are the very same number.
    Clock::duration active = now - *start_time_;
    std::lock_guard pause_lock(pause_start_time_mutex_);  // the running pause and the total change together
    {
        std::lock_guard total_lock(total_pause_duration_mutex_);
        active -= total_pause_duration_;
    }
    if (pause_start_time_) active -= now - *pause_start_time_;
    return seconds(active);
}

// Place on the timeline of the running pause, else of the last ended one, else of the stop or the
// present. With the start at 0 s and a pause from 20 to 30 s it gives 20 s while paused and 30 -
// 10 = 20 s after the resume.
double RecordingState::pause_place_seconds() const {
    std::lock_guard lock(start_time_mutex_);
    std::lock_guard pause_lock(pause_start_time_mutex_);
    if (!start_time_) return 0.0;
    Clock::duration paused{0};
    for (const auto& [from, to] : pauses_) paused += to - from;
    // In whole clock ticks, so a pause and its resume give the very same number.
    const Clock::time_point edge = pause_start_time_ ? *pause_start_time_
                                   : pauses_.empty() ? stop_time_.value_or(Clock::now())
                                                     : pauses_.back().second;
    // A pause may have begun before the first sample that set the start time; its place is then 0,
    // not negative.
    return std::max(0.0, seconds(edge - *start_time_ - paused));
}

RecordingStats RecordingState::get_stats() const {
    std::lock_guard lock(stats_mutex_);
    return stats_;
}

// While recording, this is how far the longer lane has been sent, not how much time has passed.
// After a stop the active duration counts too, so silence at the end of both lanes is included.
double RecordingState::recorded_seconds() const {
    double lanes = 0.0;
    {
        std::lock_guard lock(stats_mutex_);
        lanes = std::max(stats_.microphone_end_seconds, stats_.system_end_seconds);
    }
    bool stopped = false;
    {
        std::lock_guard lock(start_time_mutex_);
        stopped = start_time_ && stop_time_;
    }
    // The lock is released by now because get_active_recording_duration takes start_time_mutex_
    // itself.
    if (!stopped) return lanes;
    return std::max(lanes, get_active_recording_duration().value_or(0.0));
}

void RecordingState::count_non_finite_samples(std::uint64_t count) {
    std::lock_guard lock(stats_mutex_);
    stats_.non_finite_samples += count;
}

// Stopping comes first, so that held blocks still find their sender before everything is cleared.
// Each group is reset under its own lock, so another thread can see some fields cleared and others
// not yet.
void RecordingState::cleanup() {
    stop_recording();
    stop_reconnecting();
    set_microphone_device(nullptr);
    set_system_device(nullptr);
    {
        std::lock_guard lock(disconnected_device_mutex_);
        disconnected_device_.reset();
    }
    {
        std::optional<AudioSender> sender;
        std::lock_guard lock(audio_sender_mutex_);
        sender.swap(audio_sender_);
    }
    {
        std::lock_guard lock(last_error_mutex_);
        last_error_.reset();
    }
    {
        // Declared before the lock so that whatever the callback holds is destroyed after the
        // mutex is free.
        ErrorCallback callback;
        std::lock_guard lock(error_callback_mutex_);
        callback.swap(error_callback_);
    }
    {
        std::lock_guard lock(stats_mutex_);
        // stop_recording leaves the statistics alone, so they can be read after a stop until this
        // point.
        stats_ = RecordingStats{};
    }
    {
        std::lock_guard lock(start_time_mutex_);
        start_time_.reset();
        stop_time_.reset();
    }
    {
        std::lock_guard lock(pause_start_time_mutex_);
        pause_start_time_.reset();
        pauses_.clear();
    }
    {
        std::lock_guard lock(total_pause_duration_mutex_);
        total_pause_duration_ = Clock::duration{0};
    }
    error_count_.store(0);
    recoverable_error_count_.store(0);
}

}  // namespace tavelo::audio
