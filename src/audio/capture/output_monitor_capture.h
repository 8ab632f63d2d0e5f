#pragma once

// System-audio capture: what the default output plays, mixed to one channel. On this platform the
// "tap" is a record stream on the default output's monitor; its callback writes into a lock-free ring
// and wakes the reader, with the overflow rule and the teardown order of the macOS original.

#include "audio/audio_platform.h"
#include "audio/capture/spsc_ring.h"
#include "util/result.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace tavelo::audio {

// As much as the sound server holds for a stream (4 MiB of samples): what it kept while the program stood
// still comes at once and must fit, however slowly the reader drains it on a busy machine.
inline constexpr std::size_t kTapRingSamples = std::size_t{1} << 20;
// The stream ends (after draining) at the eleventh consecutive callback whose samples did not all fit.
inline constexpr std::uint32_t kMaxConsecutiveOverflows = 10;

struct WakerState {
    std::mutex mutex;
    std::function<void()> waker;  // the reader's, when it waits
    bool notified = false;
};

// What the audio callback needs, at a fixed address from the stream's start until after its stop.
struct AudioContext {
    std::uint32_t format_rate_hz = 0;  // the rate the capture was prepared with
    SpscRing ring{kTapRingSamples};
    std::shared_ptr<WakerState> waker_state = std::make_shared<WakerState>();
    std::shared_ptr<std::atomic<std::uint32_t>> sample_rate = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::atomic<std::uint32_t> overflow_count{0};
    // The reader's clock: where each recent write began in the count of samples the ring has taken, and
    // when its first sample was captured (it counts as captured right before it came).
    struct WriteMark {
        std::uint64_t first = 0;
        std::chrono::steady_clock::time_point captured_at{};
    };
    std::mutex mark_mutex;
    std::uint64_t written_total = 0;
    std::deque<WriteMark> marks;
    std::shared_ptr<std::atomic<bool>> terminate = std::make_shared<std::atomic<bool>>(false);
};

// The audio callback's work: into the ring, count overflows, wake the reader once per run. Without the
// first sample's capture time the samples count as captured right before they came.
void process_audio_data(
    AudioContext& context, std::span<const float> samples,
    std::optional<std::chrono::steady_clock::time_point> first_captured_at = std::nullopt);
// One callback of the platform's audio thread: follows the rate, then hands the first channel on.
void audio_proc(AudioContext& context, const float* samples, std::size_t frames, std::uint16_t channels,
                std::uint32_t sample_rate_hz, std::chrono::steady_clock::time_point captured_at);

class CoreAudioStream;

// A prepared capture of the current default output, or of the output named, not yet running.
class CoreAudioCapture {
public:
    static util::Result<CoreAudioCapture> create(
        std::shared_ptr<AudioPlatform> platform,
        const std::optional<std::string>& output_name = std::nullopt);
    // Consumes the capture and starts it.
    static util::Result<std::unique_ptr<CoreAudioStream>> stream(CoreAudioCapture capture);

    const std::string& device_uid() const { return device_uid_; }    // the output it was built on
    const std::string& capture_uid() const { return capture_uid_; }  // fresh for every capture

private:
    std::shared_ptr<AudioPlatform> platform_;
    std::string device_uid_;
    std::string capture_uid_;
    std::optional<StreamConfig> tap_format_;
    std::string tap_format_error_;
};

enum class StreamPoll : std::uint8_t { Ready, Pending, Ended };

// The running capture and its reading end: single float samples at the rate in `sample_rate()`.
class CoreAudioStream {
public:
    ~CoreAudioStream();
    CoreAudioStream(const CoreAudioStream&) = delete;
    CoreAudioStream& operator=(const CoreAudioStream&) = delete;

    // One sample, nothing yet (`waker` is called when samples arrive), or the end.
    StreamPoll poll_next(float& sample, std::function<void()> waker);
    // Waits up to `timeout` for samples and takes as many as fit; count 0 with `ended` at the end.
    struct ReadResult {
        std::size_t count = 0;
        bool ended = false;
        // When the first sample read was captured, as the ring's clock tells (when count > 0).
        std::chrono::steady_clock::time_point captured_at{};
    };
    ReadResult read(std::span<float> out, std::chrono::milliseconds timeout);

    std::uint32_t sample_rate() const { return sample_rate_->load(std::memory_order_acquire); }
    // The output it records, by its listed name.
    std::string device_name() const {
        return started_device_ ? started_device_->device_name() : std::string();
    }
    // The platform's reason when the device failed under the stream; empty otherwise.
    std::string error() const;
    // Its kind (DeviceGone for a vanished device); Other when there is none.
    util::ErrorKind error_kind() const;
    // Set once it ends or is told to (its device failed under it, the ring overflowed, it was dropped):
    // it delivers nothing after what it holds. Any thread, also after the stream is gone.
    std::shared_ptr<const std::atomic<bool>> ended_flag() const { return terminate_; }

private:
    friend class CoreAudioCapture;
    CoreAudioStream() = default;
    void wake_reader();

    std::chrono::steady_clock::time_point capture_time_of(std::uint64_t index) const;

    std::unique_ptr<AudioContext> context_;
    std::uint64_t read_total_ = 0;  // the reader's
    std::shared_ptr<WakerState> waker_state_;
    std::shared_ptr<std::atomic<std::uint32_t>> sample_rate_;
    std::shared_ptr<std::atomic<bool>> terminate_;
    std::unique_ptr<CaptureStream> started_device_;

    // The blocking reader's own wake-up.
    struct ReaderSignal {
        std::mutex mutex;
        std::condition_variable cv;
        bool woken = false;
    };
    std::shared_ptr<ReaderSignal> reader_signal_ = std::make_shared<ReaderSignal>();
    mutable std::mutex error_mutex_;
    util::Error error_;
};

}  // namespace tavelo::audio
