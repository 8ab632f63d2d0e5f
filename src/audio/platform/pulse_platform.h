#pragma once

#include "audio/audio_platform.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace tavelo::audio {

class NotificationHub;
class PulseConnection;

// The platform over a PulseAudio server (PipeWire's PulseAudio server too). Connects on first use and
// again after the server went away; without a server every operation fails with
// "audio system unavailable". Device name = the server's description of a source or sink; a source and
// a sink with the same description are one device with both directions. Monitor sources are not
// input devices.
class PulsePlatform : public AudioPlatform {
public:
    struct Options {
        std::chrono::milliseconds connect_timeout{3000};
        std::chrono::milliseconds operation_timeout{5000};
        // Timing replies are not heard of for this long after a stream's first samples: a server slow to
        // answer, for tests.
        std::chrono::milliseconds timing_unheard_for{0};
    };

    PulsePlatform();
    explicit PulsePlatform(Options options);
    ~PulsePlatform() override;

    util::Result<std::vector<DeviceInfo>> list_devices() override;
    util::Result<std::optional<DeviceInfo>> default_input_device() override;
    util::Result<std::optional<DeviceInfo>> default_output_device() override;
    util::Result<std::vector<ProcessInfo>> list_processes() override;
    util::Result<std::unique_ptr<CaptureStream>> open_capture(const CaptureRequest& request,
                                                              CaptureCallbacks callbacks) override;
    std::unique_ptr<Subscription> subscribe(Listener listener) override;

private:
    util::Result<std::shared_ptr<PulseConnection>> connection();

    Options options_;
    std::mutex mutex_;
    std::shared_ptr<PulseConnection> connection_;
    bool server_lost_ = false;  // a connection went away or could not be made since the last one
    std::shared_ptr<NotificationHub> hub_;
};

}  // namespace tavelo::audio
