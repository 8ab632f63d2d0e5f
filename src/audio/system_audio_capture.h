#pragma once

#include "audio/audio_platform.h"
#include "util/result.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::core {
class Runtime;
}  // namespace tavelo::core

namespace tavelo::audio {

inline constexpr std::size_t kSystemCaptureBatchSamples = 1024;

// The unbounded queue of sample batches between the capture task and the consumer.
class SampleBatchQueue {
public:
    // False when the receiving side is gone.
    bool send(std::vector<float> batch);
    void close_sender();
    void close_receiver();
    // Waits up to `timeout`; empty with `ended` set once the sender is gone and all is taken.
    std::optional<std::vector<float>> receive(std::chrono::milliseconds timeout, bool& ended);

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::vector<float>> batches_;
    bool sender_closed_ = false;
    bool receiver_closed_ = false;
};

// The stand-alone system-audio capture: sample batches from a task on the shared runtime.
class SystemAudioStream {
public:
    SystemAudioStream(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<SampleBatchQueue> queue,
                      std::uint32_t sample_rate);
    ~SystemAudioStream();  // the capture stops at its next batch
    SystemAudioStream(const SystemAudioStream&) = delete;
    SystemAudioStream& operator=(const SystemAudioStream&) = delete;

    void stop();  // the stop channel's message
    // The next sample in order; empty when nothing came within `timeout`, or at the end (`ended`).
    std::optional<float> next_sample(std::chrono::milliseconds timeout, bool& ended);
    std::uint32_t sample_rate() const { return sample_rate_; }

private:
    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<SampleBatchQueue> queue_;
    std::uint32_t sample_rate_;
    std::vector<float> current_;
    std::size_t position_ = 0;
};

struct SystemAudioCapture {
    // Names of the output devices, in the platform's order; unreadable names are left out.
    static util::Result<std::vector<std::string>> list_system_devices(AudioPlatform& platform);
    // Starts the capture and its task on `runtime`.
    static util::Result<std::unique_ptr<SystemAudioStream>> start_system_audio_capture(
        std::shared_ptr<AudioPlatform> platform, core::Runtime& runtime);
};

}  // namespace tavelo::audio
