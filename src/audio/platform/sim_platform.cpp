/*
 * Simulates an audio server in memory: the scripting calls change state under one mutex, and the
 * query and open calls answer from that state. An open capture stream is listed by raw pointer
 * from its open until its destructor, and gets audio either from a feed call on the caller's
 * thread or from its own pacing thread. Both ways, and failures too, run the stream's callbacks
 * with the platform's mutex held, so a callback must not call back into a method that locks it.
 * Changes to devices, defaults and processes are posted to the hub after the mutex is released.
 */
#include "audio/platform/sim_platform.h"

#include "audio/frames_duration.h"
#include "audio/platform/notification_hub.h"
#include "util/own_thread.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

using tavelo::util::Error;
using tavelo::util::ErrorKind;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::audio {
namespace {
// The pacer takes a hundredth of the rate as its frames per block, so this length and that divisor
// have to change together.
constexpr std::chrono::milliseconds kBlockDuration{10};

Error unavailable() { return make_error(std::string(kAudioSystemUnavailable)); }
}  // namespace

// Deliveries happen with the platform's lock held, so once the destructor has unregistered the
// stream no callback can reach it.
class SimCaptureStream : public CaptureStream {
public:
    SimCaptureStream(SimPlatform& platform, CaptureCallbacks callbacks, std::string uid, std::string name,
                     std::uint16_t channels, std::uint32_t rate_hz)
        : platform_(platform), callbacks_(std::move(callbacks)), uid_(std::move(uid)), name_(std::move(name)),
          channels_(channels), rate_hz_(rate_hz) {}

    // The order matters: the pacer is joined before forget_stream takes the platform's mutex,
    // since the pacer needs that mutex to finish its round. For the same reason a stream must not
    // be destroyed from its own callback or by a thread holding the mutex.
    ~SimCaptureStream() override {
        stop_ = true;
        if (pacer_.joinable()) pacer_.join();
        platform_.forget_stream(this);
    }

    void start_pacer(SimPlatform::Generator generator) {
        pacer_ = util::start_thread("sim-pacer", [this, generator = std::move(generator)] {
            std::uint64_t frame = 0;
            auto next = std::chrono::steady_clock::now();
            std::vector<float> block;
            while (!stop_) {
                // The deadline advances by a fixed step rather than from the current time, so late
                // wakeups don't add up; after a stall the overdue blocks follow at once, each with
                // its own capture time.
                next += kBlockDuration;
                std::this_thread::sleep_until(next);
                std::lock_guard lock(platform_.mutex_);
                // Tested again under the lock, as either flag may have changed during the sleep. A
                // failed stream's thread goes on ticking without delivering until the destructor
                // stops it.
                if (stop_ || failed_) continue;
                const std::uint32_t rate = rate_hz_.load();
                // The rate is read once per block, so one block never mixes two rates: 48000 gives
                // 480 frames, and after a change to 44100 the next block has 441. The frame
                // counter runs on across the change.
                const std::size_t frames = rate / 100;
                block.resize(frames * channels_);
                for (std::size_t i = 0; i < frames; ++i) {
                    float value = generator(frame++, rate);
                    for (std::uint16_t c = 0; c < channels_; ++c) block[i * channels_ + c] = value;
                }
                // The deadline is the end of the block, so its first frame was captured one block
                // length earlier.
                deliver_locked(block, next - kBlockDuration);
            }
        });
    }

    void deliver_locked(const std::vector<float>& interleaved,
                        std::chrono::steady_clock::time_point captured_at) {
        // The channel test also guards the division below, which drops a trailing incomplete frame
        // from the count.
        if (failed_ || !callbacks_.on_data || channels_ == 0) return;
        callbacks_.on_data(interleaved.data(), interleaved.size() / channels_, channels_, rate_hz_.load(),
                           captured_at);
    }

    // Only the first failure is reported; the flag is set before the callback and ends all later
    // deliveries. The caller holds the platform's mutex.
    void fail_locked(const Error& error) {
        if (failed_) return;
        failed_ = true;
        if (callbacks_.on_error) callbacks_.on_error(error);
    }

    void set_rate(std::uint32_t rate_hz) { rate_hz_.store(rate_hz); }

    std::uint32_t sample_rate_hz() const override { return rate_hz_.load(); }
    std::uint16_t channels() const override { return channels_; }
    const std::string& device_uid() const override { return uid_; }
    const std::string& device_name() const override { return name_; }

private:
    SimPlatform& platform_;
    CaptureCallbacks callbacks_;
    std::string uid_, name_;
    std::uint16_t channels_;
    // Atomic because sample_rate_hz() reads it without the platform's mutex while set_device_rate
    // may be changing it.
    std::atomic<std::uint32_t> rate_hz_;
    std::atomic<bool> stop_{false};
    bool failed_ = false;  // guarded by the platform's lock
    std::thread pacer_;
};

SimPlatform::SimPlatform() : hub_(NotificationHub::create()) {}

// Streams must be destroyed before the platform, since their destructors lock its mutex and edit
// its stream list.
SimPlatform::~SimPlatform() { hub_->shutdown(); }

// Affects later queries and opens only: open streams go on delivering, and no notification is
// posted.
void SimPlatform::set_available(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
}

void SimPlatform::add_device(DeviceInfo device) {
    {
        std::lock_guard lock(mutex_);
        devices_.push_back(std::move(device));
    }
    // Posted once the lock is released and the list already changed, so a listener that queries
    // the platform in answer sees the new state.
    hub_->post(PlatformNotification::DeviceListChanged);
}

void SimPlatform::remove_device(const std::string& uid) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(devices_, [&](const DeviceInfo& d) { return d.uid == uid; });
        // The failed streams stay in the list until their owners destroy them; here they only stop
        // delivering.
        for (auto* stream : streams_)
            if (stream->device_uid() == uid)
                stream->fail_locked(
                    make_error(ErrorKind::DeviceGone, fmt::format("The audio {}", kDeviceGone)));
    }
    hub_->post(PlatformNotification::DeviceListChanged);
}

void SimPlatform::end_streams(const std::string& uid) {
    std::lock_guard lock(mutex_);
    for (auto* stream : streams_)
        if (stream->device_uid() == uid)
            stream->fail_locked(make_error(ErrorKind::DeviceGone, fmt::format("The audio {}", kDeviceGone)));
}

void SimPlatform::set_default_input(std::optional<std::string> uid) {
    {
        std::lock_guard lock(mutex_);
        default_input_ = std::move(uid);
    }
    hub_->post(PlatformNotification::DefaultDeviceChanged);
}

void SimPlatform::set_default_output(std::optional<std::string> uid) {
    {
        std::lock_guard lock(mutex_);
        default_output_ = std::move(uid);
    }
    hub_->post(PlatformNotification::DefaultDeviceChanged);
}

void SimPlatform::fail_listings(std::string error, int times, int after) {
    std::lock_guard lock(mutex_);
    listing_error_ = std::move(error);
    listing_failures_left_ = times;
    good_listings_left_ = after;
}

void SimPlatform::fail_open(const std::string& uid, std::string error, int times) {
    std::lock_guard lock(mutex_);
    // A count left from an earlier call would otherwise limit a new failure meant to last until
    // cleared.
    open_failures_left_.erase(uid);
    if (error.empty()) {
        open_errors_.erase(uid);
        return;
    }
    open_errors_[uid] = std::move(error);
    // No entry means no limit. With times = 0 the entry makes the next open clear the error and
    // succeed.
    if (times >= 0) open_failures_left_[uid] = times;
}

void SimPlatform::end_streams_at_open(const std::string& uid) {
    std::lock_guard lock(mutex_);
    ended_at_open_.push_back(uid);
}

void SimPlatform::delay_open(const std::string& uid, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    open_delays_[uid] = delay;
}

void SimPlatform::hold_opens(const std::string& uid) {
    std::lock_guard lock(mutex_);
    // Holding a device that is already held keeps the count of opens waiting on it.
    held_opens_.try_emplace(uid, 0);
}

bool SimPlatform::wait_for_held_open(const std::string& uid, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Shares its condition variable with the held opens themselves, so the predicate tells the
    // wakeups apart. False when the limit passes with no open waiting, also when the device isn't
    // held.
    return opens_let_.wait_for(lock, limit, [&] {
        const auto held = held_opens_.find(uid);
        return held != held_opens_.end() && held->second > 0;
    });
}

void SimPlatform::let_opens(const std::string& uid) {
    {
        std::lock_guard lock(mutex_);
        // The entry's absence is what the waiting opens test for, so erasing it lets all of them
        // go on.
        held_opens_.erase(uid);
    }
    opens_let_.notify_all();
}

void SimPlatform::set_processes(std::vector<ProcessInfo> processes) {
    {
        std::lock_guard lock(mutex_);
        processes_ = std::move(processes);
    }
    hub_->post(PlatformNotification::ProcessActivityChanged);
}

void SimPlatform::set_device_running(const std::string& uid, bool running) {
    {
        std::lock_guard lock(mutex_);
        for (auto& d : devices_)
            if (d.uid == uid) d.running = running;
    }
    hub_->post(PlatformNotification::DeviceStateChanged);
}

void SimPlatform::set_device_rate(const std::string& uid, std::uint32_t sample_rate_hz) {
    {
        std::lock_guard lock(mutex_);
        for (auto& d : devices_) {
            if (d.uid != uid) continue;
            if (d.input_config) d.input_config->sample_rate_hz = sample_rate_hz;
            if (d.output_config) d.output_config->sample_rate_hz = sample_rate_hz;
        }
        for (auto* stream : streams_)
            if (stream->device_uid() == uid) stream->set_rate(sample_rate_hz);
    }
    hub_->post(PlatformNotification::DeviceStateChanged);
}

// A stream copies its generator when it is opened, so this reaches later opens only; a stream
// already open keeps the source it had.
void SimPlatform::set_generator(const std::string& uid, Generator generator) {
    std::lock_guard lock(mutex_);
    generators_[uid] = std::move(generator);
}

void SimPlatform::feed(const std::string& uid, const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    for (auto* stream : streams_) {
        if (stream->device_uid() != uid) continue;
        // Fed samples count as captured right before they came, as a server's would.
        const auto frames = samples.size() / std::max<std::uint16_t>(stream->channels(), 1);
        // Counts back from now by the samples' length: 960 samples for a stereo stream at 48000 Hz
        // are 480 frames, so the first is stamped 10 ms ago.
        stream->deliver_locked(
            samples, std::chrono::steady_clock::now() - frames_duration(frames, stream->sample_rate_hz()));
    }
}

void SimPlatform::feed(const std::string& uid, const std::vector<float>& samples,
                       std::chrono::steady_clock::time_point captured_at) {
    std::lock_guard lock(mutex_);
    for (auto* stream : streams_)
        if (stream->device_uid() == uid) stream->deliver_locked(samples, captured_at);
}

std::vector<std::string> SimPlatform::call_log() const {
    std::lock_guard lock(mutex_);
    return call_log_;
}

std::size_t SimPlatform::open_stream_count() const {
    std::lock_guard lock(mutex_);
    return streams_.size();
}

// Needs the mutex held. Returns a copy, so the result stays valid when the device list changes.
std::optional<DeviceInfo> SimPlatform::find_locked(const std::string& uid) const {
    for (const auto& d : devices_)
        if (d.uid == uid) return d;
    return std::nullopt;
}

void SimPlatform::forget_stream(SimCaptureStream* stream) {
    std::lock_guard lock(mutex_);
    std::erase(streams_, stream);
    call_log_.push_back("close " + stream->device_uid());
}

Result<std::vector<DeviceInfo>> SimPlatform::list_devices() {
    std::lock_guard lock(mutex_);
    // Failed listings count too.
    ++listings_;
    if (!available_) return unavailable();
    // Good listings are used up before failures: with after = 1 and times = 2, the calls give the
    // list, the error, the error, then the list again. A negative times is never counted down, so
    // it fails until replaced.
    if (good_listings_left_ > 0) {
        --good_listings_left_;
    } else if (listing_failures_left_ != 0) {
        if (listing_failures_left_ > 0) --listing_failures_left_;
        return make_error(listing_error_);
    }
    return devices_;
}

Result<std::optional<DeviceInfo>> SimPlatform::default_input_device() {
    std::lock_guard lock(mutex_);
    if (!available_) return unavailable();
    if (!default_input_) return std::optional<DeviceInfo>();
    // A default naming a device that isn't listed gives an empty success, the same as no default
    // at all.
    return find_locked(*default_input_);
}

Result<std::optional<DeviceInfo>> SimPlatform::default_output_device() {
    std::lock_guard lock(mutex_);
    if (!available_) return unavailable();
    if (!default_output_) return std::optional<DeviceInfo>();
    return find_locked(*default_output_);
}

Result<std::vector<ProcessInfo>> SimPlatform::list_processes() {
    std::lock_guard lock(mutex_);
    if (!available_) return unavailable();
    return processes_;
}

Result<std::unique_ptr<CaptureStream>> SimPlatform::open_capture(const CaptureRequest& request,
                                                                 CaptureCallbacks callbacks) {
    std::unique_ptr<SimCaptureStream> stream;
    Generator generator;
    std::chrono::milliseconds delay{0};
    {
        std::unique_lock lock(mutex_);
        if (!available_) return unavailable();
        std::string uid = request.device_uid;
        if (request.source == CaptureRequest::Source::DefaultOutputMonitor) {
            if (!default_output_) return make_error("No default output device found");
            // Settled before any hold, so a default changed while this open waits doesn't move it
            // to another device.
            uid = *default_output_;
        }
        if (auto held = held_opens_.find(uid); held != held_opens_.end()) {
            ++held->second;
            opens_let_.notify_all();
            // The wait releases the mutex, so the test can script other changes meanwhile. The
            // device and its scripted errors are looked up afterwards and reflect them.
            opens_let_.wait(lock, [&] { return !held_opens_.contains(uid); });
        }
        auto device = find_locked(uid);
        const bool input = request.source == CaptureRequest::Source::DeviceInput;
        if (!device || (input ? !device->has_input : !device->has_output))
            return make_error(fmt::format("The audio {}", kDeviceGone));
        if (auto it = open_errors_.find(uid); it != open_errors_.end()) {
            auto left = open_failures_left_.find(uid);
            // With times = 2 the count is seen as 2 and then 1, failing both opens; the third sees
            // 0, removes both entries and goes on to open.
            if (left == open_failures_left_.end() || left->second-- > 0) return make_error(it->second);
            open_failures_left_.erase(left);
            open_errors_.erase(it);
        }
        const auto& config = input ? device->input_config : device->output_config;
        if (!config) return make_error(input ? device->input_config_error : device->output_config_error);
        // A requested channel count overrides the device's own. Samples passed to feed must be
        // interleaved for the stream's count, as they are delivered unconverted.
        std::uint16_t channels = request.channels.value_or(config->channels);
        stream = std::make_unique<SimCaptureStream>(
            *this, std::move(callbacks), uid, device->name.value_or(""), channels, config->sample_rate_hz);
        // From here on a feed or a failure can reach the callbacks, even before the caller has the
        // stream.
        streams_.push_back(stream.get());
        call_log_.push_back("open " + uid);
        if (auto it = generators_.find(uid); it != generators_.end()) generator = it->second;
        if (auto it = open_delays_.find(uid); it != open_delays_.end()) delay = it->second;
        // The open still succeeds: on_error runs before it returns, and the caller gets a stream
        // that has already ended. The device stays on this list, so later opens of it end the same
        // way.
        if (std::find(ended_at_open_.begin(), ended_at_open_.end(), uid) != ended_at_open_.end())
            stream->fail_locked(make_error(ErrorKind::DeviceGone, fmt::format("The audio {}", kDeviceGone)));
    }
    // Started and slept on outside the lock, so the pacer can deliver during the delay and other
    // calls aren't blocked by it.
    if (generator) stream->start_pacer(std::move(generator));
    std::this_thread::sleep_for(delay);
    return std::unique_ptr<CaptureStream>(std::move(stream));
}

std::unique_ptr<Subscription> SimPlatform::subscribe(Listener listener) {
    return hub_->subscribe(std::move(listener));
}

}  // namespace tavelo::audio
