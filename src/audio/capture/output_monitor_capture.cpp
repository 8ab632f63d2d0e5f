/*
 * Records what an output device plays and hands it to one reader as mono float samples.
 * CoreAudioCapture::create picks the device and notes its format, and CoreAudioCapture::stream
 * builds the shared AudioContext before it opens the device. From then on the platform's callback
 * runs audio_proc and process_audio_data, which fill the ring, note capture times and wake the
 * reader, while CoreAudioStream::read drains the ring through poll_next. The two sides share the
 * ring, the write marks, the waker state and the terminate flag. The device must stop before the
 * context is freed, since the callbacks hold plain references into it.
 */
#include "audio/capture/output_monitor_capture.h"

#include "audio/frames_duration.h"
#include "core/logging/log.h"
#include "util/random_token.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

using tavelo::util::Error;
using tavelo::util::ErrorKind;
using tavelo::util::make_error;
using tavelo::util::random_hex_token;
using tavelo::util::Result;

namespace tavelo::audio {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::capture::core_audio";
// System audio is mixed in 600 ms windows downstream, so 50 ms fragments cost no latency that matters,
// and the wake-ups they save are most of the path's cost (bench/system_audio_bench.cpp).
constexpr std::uint32_t kTapFragmentMs = 50;
// Writes the reader's clock remembers: far more than the ring holds in fragments.
constexpr std::size_t kMaxWriteMarks = 4096;

// Cuts the token into groups of 8, 4, 4 and 4 characters and leaves the rest for the last group,
// 12 of them when the token has 32. substr(20) throws on a token shorter than 20 characters.
std::string fresh_uuid() {
    std::string hex = random_hex_token(16);
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                       hex.substr(16, 4), hex.substr(20));
}
}  // namespace

void process_audio_data(AudioContext& context, std::span<const float> samples,
                        std::optional<std::chrono::steady_clock::time_point> first_captured_at) {
    // Stays at the number of samples the ring accepted, which may be fewer than were offered. The
    // overflow rule and the wake-up below both go by it.
    std::size_t written = 0;
    {
        // The samples that found no room were the newest: the clock counts only what the ring took.
        const std::uint32_t rate =
            std::max<std::uint32_t>(context.sample_rate->load(std::memory_order_acquire), 1);
        // Without a given time the block is taken to end now, so its first sample lies one block
        // length back: 2400 samples at 48000 Hz give now minus 50 ms. The rate is at least 1, so
        // the division has no zero to meet.
        const auto captured_at = first_captured_at.value_or(std::chrono::steady_clock::now() -
                                                            frames_duration(samples.size(), rate));
        // Held across the ring write and the mark. The reader can pop a new sample as soon as
        // write() publishes it, but capture_time_of() then waits here until that sample's mark is
        // in place.
        std::lock_guard mark(context.mark_mutex);
        written = context.ring.write(samples);
        if (written > 0) {
            // The mark takes the total before this write is added, which is the index of the
            // write's first sample. With 4800 samples taken so far, a write of 2400 is marked 4800
            // and the total becomes 7200.
            context.marks.push_back({context.written_total, captured_at});
            if (context.marks.size() > kMaxWriteMarks) context.marks.pop_front();
        }
        context.written_total += written;
    }
    if (written < samples.size()) {
        // fetch_add returns the count before this one, so the first ten short writes in a row
        // return 0 to 9 and pass. The eleventh returns 10 and ends the stream. A write that fits
        // whole sets the count back to zero.
        const std::uint32_t before = context.overflow_count.fetch_add(1, std::memory_order_acq_rel);
        if (before >= kMaxConsecutiveOverflows) {
            context.terminate->store(true, std::memory_order_release);
            return;
        }
    } else {
        context.overflow_count.store(0, std::memory_order_release);
    }
    if (written == 0) return;
    std::function<void()> waker;
    {
        std::lock_guard lock(context.waker_state->mutex);
        // notified stays true until poll_next finds the ring empty and clears it, so a run of
        // writes costs one wake-up and not one per callback.
        if (context.waker_state->notified) return;
        context.waker_state->notified = true;
        waker = std::move(context.waker_state->waker);
        context.waker_state->waker = nullptr;
    }
    // Called with the mutex released, because a waker that polls again would lock the same mutex
    // in poll_next and deadlock.
    if (waker) waker();
}

void audio_proc(AudioContext& context, const float* samples, std::size_t frames, std::uint16_t channels,
                std::uint32_t sample_rate_hz, std::chrono::steady_clock::time_point captured_at) {
    // A callback that reports rate 0 falls back to the rate the capture was prepared with. The
    // rate is followed before the check for empty data, so a callback without samples still
    // updates it.
    const std::uint32_t rate = sample_rate_hz ? sample_rate_hz : context.format_rate_hz;
    if (context.sample_rate->load(std::memory_order_acquire) != rate)
        context.sample_rate->store(rate, std::memory_order_release);
    if (!samples || frames == 0 || channels == 0) return;
    if (channels == 1) {
        process_audio_data(context, std::span<const float>(samples, frames), captured_at);
        return;
    }
    // The stream is opened mono; should a platform still hand over more channels, take the first.
    std::array<float, 512> first;
    // Works through the frames in pieces that fit the stack buffer, each with its own capture
    // time. For 1200 frames at 48000 Hz the pieces are 512, 512 and 176 frames, starting 0, about
    // 10.67 and about 21.33 ms after captured_at.
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(first.size(), frames - done);
        // Samples are interleaved, so the first channel of frame k sits at k * channels: in
        // stereo, frame 513 is read from index 1026.
        for (std::size_t i = 0; i < n; ++i) first[i] = samples[(done + i) * channels];
        process_audio_data(context, std::span<const float>(first.data(), n),
                           captured_at + frames_duration(done, rate));
        done += n;
    }
}

namespace {
Result<DeviceInfo> default_output(AudioPlatform& platform) {
    LOG_INFO("🎙️ CoreAudio: Getting default output device...");
    auto output = platform.default_output_device();
    // Two cases end here: the query failed, or it succeeded but there is no default output. Both
    // give the caller the same kind of message, with the cause quoted in it.
    if (!output || !*output) {
        std::string cause = output ? "No default output device found" : output.error();
        LOG_ERROR("❌ CoreAudio: Failed to get default output device: {:?}", cause);
        return make_error(fmt::format("Failed to get default output device: {:?}", cause));
    }
    LOG_INFO("✅ CoreAudio: Got default output device");
    return std::move(**output);
}

// An output chosen by name is tapped itself, wherever the default is.
Result<DeviceInfo> named_output(AudioPlatform& platform, const std::string& name) {
    auto devices = platform.list_devices();
    if (!devices) return std::move(devices).take_error();
    // The name must match exactly and the device must have an output. Of several devices with the
    // same name the first listed one wins, and a device without a name cannot match.
    for (auto& device : *devices)
        if (device.has_output && device.name == name) return std::move(device);
    LOG_ERROR("❌ CoreAudio: No output device named '{}'", name);
    return make_error(fmt::format("Device not found: {}", name));
}
}  // namespace

Result<CoreAudioCapture> CoreAudioCapture::create(std::shared_ptr<AudioPlatform> platform,
                                                  const std::optional<std::string>& output_name) {
    LOG_INFO("🎙️ CoreAudio: Starting Core Audio capture initialization...");
    auto output = output_name ? named_output(*platform, *output_name) : default_output(*platform);
    if (!output) return std::move(output).take_error();
    const DeviceInfo& device = *output;
    // The fallback name serves the log line only; the capture itself identifies the device by its
    // UID.
    const std::string name = device.name.value_or("Unknown");
    LOG_INFO("✅ CoreAudio: Default output device: '{}' (UID: {:?})", name, device.uid);

    CoreAudioCapture capture;
    capture.platform_ = std::move(platform);
    capture.device_uid_ = device.uid;
    LOG_INFO("🎙️ CoreAudio: Creating process tap (global mono tap)...");
    // A missing format does not fail create(). Its reason is kept in tap_format_error_, and
    // stream() turns it into the error the caller sees.
    if (device.output_config) {
        // Only the rate comes from the device. The channel count is fixed at 1 and the format at
        // F32, whatever the output itself uses.
        capture.tap_format_ = StreamConfig{device.output_config->sample_rate_hz, 1, SampleFormat::F32};
        LOG_INFO("✅ CoreAudio: Process tap created - UID: {:?}", device.uid);
        LOG_INFO("📊 CoreAudio: Tap format - sample_rate: {} Hz, channels: {}",
                 capture.tap_format_->sample_rate_hz, capture.tap_format_->channels);
    } else {
        capture.tap_format_error_ = device.output_config_error;
        LOG_WARN("⚠️ CoreAudio: Tap created but couldn't get format info: {:?}", device.output_config_error);
    }
    capture.capture_uid_ = fresh_uuid();
    LOG_INFO("✅ CoreAudio: Aggregate device descriptor created");
    LOG_INFO("✅ CoreAudio: Core Audio capture initialized successfully!");
    return capture;
}

Result<std::unique_ptr<CoreAudioStream>> CoreAudioCapture::stream(CoreAudioCapture capture) {
    LOG_INFO("🎙️ CoreAudio: Creating CoreAudioStream...");
    if (!capture.tap_format_) {
        LOG_ERROR("❌ CoreAudio: Failed to get tap ASBD: {:?}", capture.tap_format_error_);
        return make_error(fmt::format("Failed to get tap ASBD: {:?}", capture.tap_format_error_));
    }
    const StreamConfig format = *capture.tap_format_;
    LOG_INFO("✅ CoreAudio: Tap audio format: {} Hz, {} channels", format.sample_rate_hz, format.channels);

    auto stream = std::unique_ptr<CoreAudioStream>(new CoreAudioStream());
    // The context lives on the heap, so the reference captured by on_data stays valid when the
    // owning pointers are moved.
    stream->context_ = std::make_unique<AudioContext>();
    AudioContext& context = *stream->context_;
    context.format_rate_hz = format.sample_rate_hz;
    context.sample_rate->store(format.sample_rate_hz, std::memory_order_release);
    LOG_INFO("✅ CoreAudio: Initial sample rate: {} Hz", format.sample_rate_hz);
    // These handles are copied before the device is opened, because on_error uses them through the
    // raw stream pointer and may run as soon as open_capture has the callbacks.
    stream->waker_state_ = context.waker_state;
    stream->sample_rate_ = context.sample_rate;
    stream->terminate_ = context.terminate;

    LOG_INFO("🎙️ CoreAudio: Starting audio device...");
    CaptureRequest request;
    request.source = CaptureRequest::Source::DeviceOutputMonitor;
    request.device_uid = capture.device_uid_;
    request.channels = 1;
    request.stream_name = "tavelo-audio-tap";
    request.fragment_ms = kTapFragmentMs;
    CaptureCallbacks callbacks;
    callbacks.on_data = [&context](const float* samples, std::size_t frames, std::uint16_t channels,
                                   std::uint32_t rate, std::chrono::steady_clock::time_point captured_at) {
        audio_proc(context, samples, frames, channels, rate, captured_at);
    };
    CoreAudioStream* raw = stream.get();
    callbacks.on_error = [raw](const Error& error) {
        {
            // The error is stored before the terminate flag is set, so a reader that sees the
            // stream end through this path finds the reason already there.
            std::lock_guard lock(raw->error_mutex_);
            raw->error_ = error;
        }
        raw->terminate_->store(true, std::memory_order_release);
        raw->wake_reader();
    };
    auto started = capture.platform_->open_capture(request, std::move(callbacks));
    // On failure the returned error leaves the half-built stream to its destructor, which copes
    // with started_device_ still being null.
    if (!started) {
        LOG_ERROR("❌ CoreAudio: Failed to start device: {:?}", started.error());
        return make_error(fmt::format("Failed to start device: {:?}", started.error()));
    }
    stream->started_device_ = std::move(started).value();
    LOG_INFO("✅ CoreAudio: Audio device started successfully!");
    LOG_INFO("📊 CoreAudio: Aggregate device sample_rate: {} Hz", stream->started_device_->sample_rate_hz());
    LOG_INFO("✅ CoreAudio: CoreAudioStream created successfully!");
    return stream;
}

// The device is released in the body and not left to member destruction, which runs in reverse
// order of declaration: error_mutex_ and error_ would then be gone while on_error could still use
// them.
CoreAudioStream::~CoreAudioStream() {
    LOG_INFO("CoreAudioStream dropped, signaling termination");
    terminate_->store(true, std::memory_order_release);
    // Stop the device first: no callback runs after this, so the context can go.
    started_device_.reset();
    context_.reset();
}

// Takes the waker out under the lock and calls it outside, as process_audio_data does, but without
// looking at notified first: the end must reach a waiting reader even when no samples come.
void CoreAudioStream::wake_reader() {
    std::function<void()> waker;
    {
        std::lock_guard lock(waker_state_->mutex);
        waker = std::move(waker_state_->waker);
        waker_state_->waker = nullptr;
        waker_state_->notified = true;
    }
    if (waker) waker();
}

std::string CoreAudioStream::error() const {
    std::lock_guard lock(error_mutex_);
    return error_.message;
}

ErrorKind CoreAudioStream::error_kind() const {
    std::lock_guard lock(error_mutex_);
    return error_.kind;
}

StreamPoll CoreAudioStream::poll_next(float& sample, std::function<void()> waker) {
    // The ring is tried before the terminate flag, so a stream that has ended still delivers what
    // it holds.
    if (context_->ring.pop(sample)) return StreamPoll::Ready;
    if (!terminate_->load(std::memory_order_acquire)) {
        std::lock_guard lock(waker_state_->mutex);
        waker_state_->notified = false;
        waker_state_->waker = std::move(waker);
        return StreamPoll::Pending;
    }
    LOG_WARN("Stream terminating due to buffer pressure");
    // Tries once more after seeing the flag, since samples may have arrived between the first pop
    // and the load. Ended is reported only if this pop fails too.
    return context_->ring.pop(sample) ? StreamPoll::Ready : StreamPoll::Ended;
}

std::chrono::steady_clock::time_point CoreAudioStream::capture_time_of(std::uint64_t index) const {
    AudioContext::WriteMark found;
    {
        std::lock_guard mark(context_->mark_mutex);
        auto& marks = context_->marks;
        // Marks older than what is still to be read are of no more use.
        while (marks.size() > 1 && marks[1].first <= index) marks.pop_front();
        if (!marks.empty()) found = marks.front();
    }
    const std::uint32_t rate = std::max<std::uint32_t>(sample_rate(), 1);
    // With marks at 0, 2400 and 4800, index 3000 drops the first mark and keeps 2400, which leaves
    // 600 samples, or 12.5 ms at 48000 Hz. An index before the oldest mark left counts as 0
    // samples after it.
    const auto after = static_cast<std::int64_t>(index > found.first ? index - found.first : 0);
    return found.captured_at + frames_duration(after, rate);
}

CoreAudioStream::ReadResult CoreAudioStream::read(std::span<float> out, std::chrono::milliseconds timeout) {
    if (out.empty()) return {};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The waker holds its own share of the signal. After a timeout it stays registered and may be
    // called when read() has returned.
    auto signal = reader_signal_;
    while (true) {
        float first = 0.0f;
        auto state = poll_next(first, [signal] {
            {
                std::lock_guard lock(signal->mutex);
                signal->woken = true;
            }
            signal->cv.notify_one();
        });
        if (state == StreamPoll::Ended) return {0, true};
        if (state == StreamPoll::Ready) {
            out[0] = first;
            // poll_next took one sample; the rest of `out` is filled with whatever is ready,
            // without waiting for more.
            const std::size_t count = 1 + context_->ring.read(out.subspan(1));
            // read_total_ is still the index of out[0] here, so the time must be looked up before
            // the count is added.
            const auto captured_at = capture_time_of(read_total_);
            read_total_ += count;
            return {count, false, captured_at};
        }
        std::unique_lock lock(signal->mutex);
        // The deadline was fixed before the loop, so repeated wake-ups do not extend the timeout.
        // A wake left over from an earlier call just causes one more poll.
        if (!signal->cv.wait_until(lock, deadline, [&] { return signal->woken; })) return {0, false};
        signal->woken = false;
    }
}

}  // namespace tavelo::audio
