#include "audio/capture/audio_stream.h"

#include "audio/capture/output_monitor_capture.h"
#include "audio/capture/stream_cut.h"
#include "audio/capture_backend.h"
#include "audio/device_discovery.h"
#include "audio/recording_state.h"
#include "core/logging/log.h"
#include "core/runtime.h"

#include <chrono>
#include <thread>
#include <vector>

using tavelo::util::Error;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::audio {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::stream";
constexpr std::size_t kCoreAudioBatchSamples = 1024;
constexpr std::chrono::milliseconds kReadTimeout{20};
// After the system-audio capture ends by itself it is opened again, and tried again often for a while, so
// a device that changes its profile is heard again soon after it is back. The first try waits as long as
// the default-output watch lets a burst of device events settle at most (DefaultOutputWatch::Timing): a
// follow that replaces this capture mostly comes first, and a reopen that comes before it is on the default
// of now, which the follow then leaves alone. Every millisecond of it is lost system audio.
constexpr std::chrono::milliseconds kReopenFirst{500};
constexpr std::chrono::milliseconds kReopenRetry{100};
constexpr std::chrono::milliseconds kReopenWindow{3000};

using recording_state::DeviceType;

bool sleep_unless_cancelled(const std::atomic<bool>& cancelled, std::chrono::milliseconds total) {
    const auto until = std::chrono::steady_clock::now() + total;
    while (std::chrono::steady_clock::now() < until) {
        if (cancelled.load()) return false;
        std::this_thread::sleep_for(kReadTimeout);
    }
    return !cancelled.load();
}

struct OpenedTap {
    std::unique_ptr<CoreAudioStream> stream;
    std::string device_uid;  // the output it taps
};

// Whether the server answers and lists no output as its default.
bool names_no_default_output(AudioPlatform& platform) {
    auto output = platform.default_output_device();
    return output && !*output;
}

// The output named, or the default of this moment when there is no name. A server that lists outputs but
// names none of them its default (PipeWire's until its session manager picks one, on a busy machine for
// seconds after a restart) gets the lane's own output, `own_output`, if it is listed.
Result<OpenedTap> open_core_audio(const std::shared_ptr<AudioPlatform>& platform,
                                  const std::optional<std::string>& output_name,
                                  const std::string& own_output) {
    LOG_INFO("🔊 Stream: Calling CoreAudioCapture::new()...");
    auto capture = CoreAudioCapture::create(platform, output_name);
    if (!capture && !output_name && !own_output.empty() && names_no_default_output(*platform)) {
        LOG_INFO("🔊 Stream: the sound server names no default output; opening '{}', the lane's own",
                 own_output);
        capture = CoreAudioCapture::create(platform, own_output);
    }
    if (!capture) {
        LOG_ERROR("❌ Stream: CoreAudioCapture::new() failed: {}", capture.error());
        return make_error(fmt::format("Failed to create Core Audio capture: {}", capture.error()));
    }
    LOG_INFO("✅ Stream: CoreAudioCapture created, calling stream()...");
    std::string uid = capture->device_uid();
    auto stream = CoreAudioCapture::stream(std::move(capture).value());
    if (!stream) {
        LOG_ERROR("❌ Stream: capture_impl.stream() failed: {}", stream.error());
        return make_error(fmt::format("Failed to create Core Audio stream: {}", stream.error()));
    }
    return OpenedTap{std::move(stream).value(), std::move(uid)};
}

struct PollingTask {
    std::shared_ptr<AudioPlatform> platform;
    std::unique_ptr<CoreAudioStream> stream;
    AudioCapture capture;
    SharedAudioDevice device;
    std::shared_ptr<RecordingState> state;
    DeviceType device_type;
    std::string device_name;
    std::optional<std::string> output_name;  // the output chosen by name; none follows the default
    std::shared_ptr<StreamCut> cut;
    std::shared_ptr<std::atomic<bool>> cancelled;
    std::shared_ptr<std::atomic<bool>> device_gone;
    std::shared_ptr<CurrentCapture> current;
    std::function<void()> device_lost;  // once it gives up

    void replace_capture(std::uint32_t rate) {
        capture = AudioCapture(device, state, rate, 1, device_type, platform.get(), cut);
        std::lock_guard lock(current->mutex);
        current->capture = capture;
        current->stream_ended = stream->ended_flag();
    }

    void operator()() {
        LOG_INFO("✅ Stream: Core Audio processing task started for {}", device_name);
        std::vector<float> batch(kCoreAudioBatchSamples);
        std::size_t count = 0;
        std::optional<std::chrono::steady_clock::time_point> batch_captured_at;
        // The stream's first samples go on as they come, so the lane's first block waits for no batch.
        bool first_batch = true;
        // The batch goes on with the capture time of its first sample.
        auto deliver = [&](std::span<const float> samples) {
            capture.process_audio_data(samples, batch_captured_at);
            batch_captured_at.reset();
            first_batch = false;
        };
        while (!cancelled->load()) {
            auto got = stream->read(std::span<float>(batch).subspan(count), kReadTimeout);
            if (got.count > 0 && count == 0) batch_captured_at = got.captured_at;
            count += got.count;
            if (cancelled->load()) break;  // an unfinished batch is discarded
            // The monitor's rate can change under a running capture: convert from the rate it has now.
            if (got.count > 0 && stream->sample_rate() != capture.sample_rate() &&
                stream->sample_rate() != 0) {
                if (count > got.count) deliver(std::span<const float>(batch.data(), count - got.count));
                std::copy(batch.begin() + std::ptrdiff_t(count - got.count),
                          batch.begin() + std::ptrdiff_t(count), batch.begin());
                count = got.count;
                batch_captured_at = got.captured_at;
                LOG_INFO("🔊 Stream: system audio rate changed to {} Hz for {}", stream->sample_rate(),
                         device_name);
                capture.end_of_stream();
                replace_capture(stream->sample_rate());
            }
            if (count == kCoreAudioBatchSamples || (first_batch && count > 0)) {
                deliver(std::span<const float>(batch.data(), count));
                count = 0;
            }
            if (!got.ended) continue;

            if (count > 0) deliver(std::span<const float>(batch.data(), count));
            count = 0;
            LOG_INFO("⚠️ Stream: Core Audio processing task ended for {}", device_name);
            Error reason{stream->error(), stream->error_kind()};
            stream.reset();
            if (reason.message.empty()) reason = make_error("System audio stream failed: the capture ended");
            capture.handle_stream_error(reason);
            if (!reopen()) {
                if (!cancelled->load()) {
                    device_gone->store(true);
                    if (device_lost) device_lost();
                }
                break;
            }
            first_batch = true;
        }
        stream.reset();
        capture.end_of_stream();  // what the clock holds, before the task leaves
        cut->closed();
    }

    // A capture that ended by itself is opened again, so the rest of the meeting keeps its system audio.
    bool reopen() {
        const auto until = std::chrono::steady_clock::now() + kReopenWindow;
        for (bool first = true; std::chrono::steady_clock::now() < until; first = false) {
            if (!sleep_unless_cancelled(*cancelled, first ? kReopenFirst : kReopenRetry)) return false;
            auto reopened = open_core_audio(platform, output_name, device_name);
            if (!reopened) continue;
            stream = std::move(reopened->stream);
            LOG_INFO("✅ Stream: Core Audio stream reopened for {} at {} Hz", device_name,
                     stream->sample_rate());
            // It records the default output of now, which may be another device (a headset's other
            // profile, the output that took the lost one's place): the lane names it and tells of it.
            if (auto now_on = stream->device_name(); !now_on.empty()) {
                device_name = now_on;
                device = std::make_shared<const AudioDevice>(
                    AudioDevice{now_on, configuration::DeviceDirection::Output});
            }
            state->set_system_device(device);
            state->lane_activity().note_reopened(device_type, device_name);
            // A new capture: its first block is placed where it was captured, after the silence between.
            replace_capture(stream->sample_rate());
            return true;
        }
        LOG_WARN("⚠️ Stream: Core Audio stream for {} could not be reopened", device_name);
        return false;
    }
};

}  // namespace

AudioStream::AudioStream(StreamBackend backend, SharedAudioDevice device, GoneFlag device_gone,
                         std::string opened_uid, std::shared_ptr<StreamCut> cut)
    : backend_(std::move(backend)), device_(std::move(device)), device_gone_(std::move(device_gone)),
      opened_uid_(std::move(opened_uid)), cut_(std::move(cut)) {}

AudioStream& AudioStream::operator=(AudioStream&& other) noexcept {
    if (this != &other) {
        release();
        backend_ = std::move(other.backend_);
        device_ = std::move(other.device_);
        device_gone_ = std::move(other.device_gone_);
        opened_uid_ = std::move(other.opened_uid_);
        cut_ = std::move(other.cut_);
    }
    return *this;
}

AudioStream::~AudioStream() { release(); }

std::shared_ptr<StreamCut> AudioStream::hand_over() {
    if (cut_) cut_->hold();
    return cut_;
}

void AudioStream::keep_lane() {
    if (cut_) cut_->release();
}

// A release runs in the destructor and in moves: what the clock held goes into the lane if it can, and a
// failure there (no memory for the last chunk) loses those few blocks, never the stream's owner.
void AudioStream::release() noexcept {
    try {
        release_backend();
    } catch (...) {
        return;
    }
}

void AudioStream::release_backend() {
    if (auto* task = std::get_if<CoreAudioTask>(&backend_)) {
        if (task->handle && task->handle->cancelled)
            task->handle->cancelled->store(true);  // empty once moved from
        task->handle.reset();
    } else {
        // Released first, so no block comes after what the clock still holds.
        auto& input = std::get<DeviceInput>(backend_);
        if (input.stream) {
            input.stream.reset();
            if (input.capture) input.capture->end_of_stream();
        }
        input.capture.reset();
        if (cut_) cut_->closed();
    }
}

bool AudioStream::capture_ended() const {
    if (device_gone()) return true;
    const auto* task = std::get_if<CoreAudioTask>(&backend_);
    if (!task || !task->handle) return false;
    std::lock_guard lock(task->handle->current->mutex);
    const auto& ended = task->handle->current->stream_ended;
    return ended && ended->load();
}

void AudioStream::drain() const {
    if (const auto* input = std::get_if<DeviceInput>(&backend_); input && input->stream && input->capture)
        input->capture->end_of_stream();
    if (const auto* task = std::get_if<CoreAudioTask>(&backend_); task && task->handle) {
        std::lock_guard lock(task->handle->current->mutex);
        if (task->handle->current->capture) task->handle->current->capture->end_of_stream();
    }
}

Result<AudioStream> AudioStream::create(const StreamEnvironment& environment, SharedAudioDevice device,
                                        std::shared_ptr<RecordingState> state, DeviceType device_type,
                                        bool named_output, std::shared_ptr<StreamCut> replaced) {
    const auto backend = backend_config().get();
    const std::string& name = device->name;
    LOG_INFO("🎵 Stream: Creating audio stream for device: {} with backend: {}, device_type: {}", name,
             backend_name(backend), recording_state::device_type_name(device_type));
    const bool is_system = device_type == DeviceType::System;
    const bool is_core_audio = backend == AudioCaptureBackend::CoreAudio;
    const bool use_core_audio = is_system && is_core_audio;
    LOG_INFO("🎵 Stream: use_core_audio = {}, device_type == System: {}, backend == CoreAudio: {}",
             use_core_audio, is_system, is_core_audio);
    if (use_core_audio)
        return create_core_audio_stream(environment, std::move(device), std::move(state), device_type,
                                        named_output, std::move(replaced));
    auto cut = std::make_shared<StreamCut>();

    LOG_INFO("🎵 Stream: Using the device-input path for {}", name);
    LOG_INFO("🎵 Stream: Creating device-input stream for {}", name);
    auto found = get_device_and_config(*environment.platform, *device);
    if (!found) return std::move(found).take_error();
    const auto& config = found->config;
    LOG_INFO("Audio config - Sample rate: {}, Channels: {}, Format: {}", config.sample_rate_hz,
             config.channels, sample_format_name(config.format));
    AudioCapture capture(device, state, config.sample_rate_hz, config.channels, device_type,
                         environment.platform.get(), cut, std::move(replaced));
    LOG_INFO("Calling stream.play() for device: {}", name);
    auto gone = std::make_shared<std::atomic<bool>>(false);
    auto built = build_stream(environment, found->device, device->device_type, config, capture, gone);
    if (!built) return std::move(built).take_error();
    LOG_INFO("✅ Stream: Device-input stream started for {}", name);
    return AudioStream(DeviceInput{std::move(built).value(), std::move(capture)}, std::move(device),
                       std::move(gone), found->device.uid, std::move(cut));
}

Result<AudioStream> AudioStream::create_core_audio_stream(const StreamEnvironment& environment,
                                                          SharedAudioDevice device,
                                                          std::shared_ptr<RecordingState> state,
                                                          DeviceType device_type, bool named_output,
                                                          std::shared_ptr<StreamCut> replaced) {
    LOG_INFO("🔊 Stream: Using the Core Audio path for system audio");
    LOG_INFO("🔊 Stream: Creating Core Audio stream for device: {}", device->name);
    if (!environment.runtime)
        return make_error("Failed to create Core Audio stream: no runtime to read it on");
    auto output_name = named_output ? std::optional(device->name) : std::nullopt;
    auto opened = open_core_audio(environment.platform, output_name, device->name);
    if (!opened) return std::move(opened).take_error();
    auto stream = std::move(opened->stream);
    const std::uint32_t rate = stream->sample_rate();
    LOG_INFO("✅ Stream: Core Audio stream created with sample rate: {} Hz", rate);
    // Without a name it taps the default of now, which may be another output than the one asked for (the
    // asked one gone meanwhile): the lane names the one it records.
    if (auto tapped = stream->device_name(); !tapped.empty() && tapped != device->name) {
        LOG_INFO("🔊 Stream: '{}' is tapped in the place of '{}'", tapped, device->name);
        device =
            std::make_shared<const AudioDevice>(AudioDevice{tapped, configuration::DeviceDirection::Output});
    }
    auto cut = std::make_shared<StreamCut>();
    AudioCapture capture(device, state, rate, 1, device_type, environment.platform.get(), cut,
                         std::move(replaced));

    LOG_INFO("🔊 Stream: Spawning the Core Audio processing task for {}", device->name);
    CoreAudioTaskHandle handle;
    handle.current->capture = capture;
    handle.current->stream_ended = stream->ended_flag();
    auto gone = std::make_shared<std::atomic<bool>>(false);
    auto task = std::make_shared<PollingTask>(
        PollingTask{environment.platform, std::move(stream), std::move(capture), device, std::move(state),
                    device_type, device->name, std::move(output_name), cut, handle.cancelled, gone,
                    handle.current, environment.device_lost});
    environment.runtime->spawn([task] { (*task)(); });
    LOG_INFO("✅ Stream: Core Audio stream fully initialized for device: {}", device->name);
    return AudioStream(CoreAudioTask{handle}, std::move(device), std::move(gone),
                       std::move(opened->device_uid), std::move(cut));
}

Result<std::unique_ptr<CaptureStream>> AudioStream::build_stream(const StreamEnvironment& environment,
                                                                 const DeviceInfo& device,
                                                                 configuration::DeviceDirection direction,
                                                                 const StreamConfig& config,
                                                                 AudioCapture capture, GoneFlag device_gone) {
    switch (config.format) {
        case SampleFormat::I8:
        case SampleFormat::I16:
        case SampleFormat::I32:
        case SampleFormat::F32: break;  // the platform hands every supported format over as float32
        default:
            return make_error(
                fmt::format("Unsupported sample format: {}", sample_format_name(config.format)));
    }
    CaptureRequest request;
    request.source = direction == configuration::DeviceDirection::Output
                         ? CaptureRequest::Source::DeviceOutputMonitor
                         : CaptureRequest::Source::DeviceInput;
    request.device_uid = device.uid;
    request.channels = config.channels;
    CaptureCallbacks callbacks;
    callbacks.on_data = [capture](const float* samples, std::size_t frames, std::uint16_t channels,
                                  std::uint32_t, std::chrono::steady_clock::time_point captured_at) {
        capture.process_audio_data(std::span<const float>(samples, frames * channels), captured_at);
    };
    callbacks.on_error = [capture, device_gone = std::move(device_gone),
                          device_lost = environment.device_lost](const Error& error) {
        const bool gone = error.kind == util::ErrorKind::DeviceGone;
        if (gone) device_gone->store(true);
        capture.handle_stream_error(error);
        // After the lane knows of the loss, so a check it brings finds the stream ended.
        if (gone && device_lost) device_lost();
    };
    return environment.platform->open_capture(request, std::move(callbacks));
}

void AudioStream::stop(AudioStream stream) {
    const std::string name = stream.device_ ? stream.device_->name : std::string();
    LOG_INFO("Stopping audio stream for device: {}", name);
    stream.release();
    LOG_INFO("Audio stream stopped for device: {}", name);
}

}  // namespace tavelo::audio
