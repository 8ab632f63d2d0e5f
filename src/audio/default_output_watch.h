#pragma once

// Tells when the computer's default output has become another device, so the system lane can follow it.
// The sound server's notifications come in bursts (a headset plugged in gives a dozen, a volume slider a
// hundred a second): the watch lets them settle, asks for the default once per burst, and calls its
// listener only when the default is another device than the one it last told of.

#include "audio/audio_platform.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tavelo::audio {

class DefaultOutputWatch {
public:
    struct Timing {
        std::chrono::milliseconds settle{150};   // quiet after the last notification of a burst
        std::chrono::milliseconds longest{500};  // a burst that goes on is looked at this often
    };
    // Called on the watch's own thread with the new default output.
    using Listener = std::function<void(const DeviceInfo& output)>;

    // Starts watching; the default of this moment is the one it tells changes from.
    DefaultOutputWatch(std::shared_ptr<AudioPlatform> platform, Listener listener, Timing timing);
    DefaultOutputWatch(std::shared_ptr<AudioPlatform> platform, Listener listener)
        : DefaultOutputWatch(std::move(platform), std::move(listener), Timing{}) {}
    // Waits for a listener call in progress.
    ~DefaultOutputWatch();
    DefaultOutputWatch(const DefaultOutputWatch&) = delete;
    DefaultOutputWatch& operator=(const DefaultOutputWatch&) = delete;

    // How many times it asked for the default (once per settled burst).
    int lookups() const;

private:
    void run();
    std::optional<std::string> default_uid();

    std::shared_ptr<AudioPlatform> platform_;
    Listener listener_;
    Timing timing_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t notifications_ = 0;  // counted under mutex_
    bool stopping_ = false;
    int lookups_ = 0;
    std::optional<std::string> told_uid_;  // the watch thread's own
    std::unique_ptr<Subscription> subscription_;
    std::thread thread_;
};

}  // namespace tavelo::audio
