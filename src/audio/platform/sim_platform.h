#pragma once

#include "audio/audio_platform.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavelo::audio {

class NotificationHub;
class SimCaptureStream;

// An in-process platform scripted by tests: devices, defaults, processes and sample sources are set
// directly; faults (no server, failed listings, failed opens, vanished devices, rate changes) are
// injected. Notifications arrive on their own thread, as with a real server.
class SimPlatform : public AudioPlatform {
public:
    // Called for each frame of a paced source; the value goes to every channel.
    using Generator = std::function<float(std::uint64_t frame, std::uint32_t sample_rate_hz)>;

    SimPlatform();
    ~SimPlatform() override;

    // --- scripting ---
    void set_available(bool available);
    void add_device(DeviceInfo device);
    // Streams on the device end with an error naming a vanished device.
    void remove_device(const std::string& uid);
    // The same, the device staying listed and no notification sent: a server that told of the device's
    // return (a headset's new profile under the same name) before it ended the streams on the old one.
    void end_streams(const std::string& uid);
    void set_default_input(std::optional<std::string> uid);
    void set_default_output(std::optional<std::string> uid);
    // After `after` good ones, the next `times` listings fail with `error` (times < 0: until cleared
    // with times = 0).
    void fail_listings(std::string error, int times, int after = 0);
    // Opening a stream on the device fails with `error`, the next `times` opens (times < 0: until an
    // empty error opens it again).
    void fail_open(const std::string& uid, std::string error, int times = -1);
    // Streams opened on the device end with an error naming a vanished device right as their open returns:
    // an output gone a moment after it became the default, before the stream on it delivered.
    void end_streams_at_open(const std::string& uid);
    // Opening a stream on the device returns `delay` after the stream began delivering, as a sound
    // server's stream runs before its connection's wait has returned.
    void delay_open(const std::string& uid, std::chrono::milliseconds delay);
    // Opening a stream on the device waits, delivering nothing, until `let_opens` (a sound server slow to
    // answer): the test decides how long an open takes. `wait_for_held_open` is true once one waits.
    void hold_opens(const std::string& uid);
    bool wait_for_held_open(const std::string& uid, std::chrono::milliseconds limit);
    void let_opens(const std::string& uid);
    void set_processes(std::vector<ProcessInfo> processes);
    void set_device_running(const std::string& uid, bool running);
    // Changes the device's rate; open streams deliver at the new rate from their next block.
    void set_device_rate(const std::string& uid, std::uint32_t sample_rate_hz);
    // A paced source: open streams on the device receive 10 ms blocks in real time from a thread.
    void set_generator(const std::string& uid, Generator generator);
    // Hands interleaved samples to every open stream of the device, on the caller's thread.
    void feed(const std::string& uid, const std::vector<float>& samples);
    // The same, with the instant the first frame was captured.
    void feed(const std::string& uid, const std::vector<float>& samples,
              std::chrono::steady_clock::time_point captured_at);
    // "open <uid>" and "close <uid>" in the order they happened.
    std::vector<std::string> call_log() const;
    std::size_t open_stream_count() const;
    int listing_count() const { return listings_.load(); }

    // --- AudioPlatform ---
    util::Result<std::vector<DeviceInfo>> list_devices() override;
    util::Result<std::optional<DeviceInfo>> default_input_device() override;
    util::Result<std::optional<DeviceInfo>> default_output_device() override;
    util::Result<std::vector<ProcessInfo>> list_processes() override;
    util::Result<std::unique_ptr<CaptureStream>> open_capture(const CaptureRequest& request,
                                                              CaptureCallbacks callbacks) override;
    std::unique_ptr<Subscription> subscribe(Listener listener) override;

private:
    friend class SimCaptureStream;
    std::optional<DeviceInfo> find_locked(const std::string& uid) const;
    void forget_stream(SimCaptureStream* stream);

    mutable std::mutex mutex_;
    bool available_ = true;
    std::vector<DeviceInfo> devices_;
    std::optional<std::string> default_input_, default_output_;
    std::string listing_error_;
    int listing_failures_left_ = 0;
    int good_listings_left_ = 0;
    std::map<std::string, std::string> open_errors_;
    std::map<std::string, int> open_failures_left_;  // by device, where the failures are counted
    std::vector<std::string> ended_at_open_;
    std::map<std::string, std::chrono::milliseconds> open_delays_;
    std::map<std::string, int> held_opens_;  // by device: how many opens wait; listed while opens are held
    std::condition_variable opens_let_;
    std::vector<ProcessInfo> processes_;
    std::map<std::string, Generator> generators_;
    std::vector<SimCaptureStream*> streams_;
    std::vector<std::string> call_log_;
    std::atomic<int> listings_{0};
    std::shared_ptr<NotificationHub> hub_;
};

}  // namespace tavelo::audio
