/*
 * Carries system sound from a capture stream to a reader that takes it sample by sample. A spawned
 * task collects samples into fixed-size batches and queues them; the returned stream unpacks them
 * in order. The two sides share only the queue and a stop flag. The task closes the sending end
 * when it finishes, and destroying the reader closes the receiving end, so each side learns that
 * the other is gone.
 */
#include "audio/system_audio_capture.h"

#include "audio/capture/output_monitor_capture.h"
#include "core/logging/log.h"
#include "core/runtime.h"

#include <fmt/format.h>

using tavelo::core::Runtime;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::audio {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::capture::system";
// How often the capture task looks at its stop flag while no audio arrives.
constexpr std::chrono::milliseconds kStopCheckInterval{100};
}  // namespace

// A false result tells the producer that the reader is gone and the batch was dropped.
bool SampleBatchQueue::send(std::vector<float> batch) {
    {
        std::lock_guard lock(mutex_);
        if (receiver_closed_) return false;
        batches_.push_back(std::move(batch));
    }
    ready_.notify_one();
    return true;
}

void SampleBatchQueue::close_sender() {
    {
        std::lock_guard lock(mutex_);
        sender_closed_ = true;
    }
    ready_.notify_all();
}

// Queued batches are discarded and later sends refused. No wake-up is needed, because the wait in
// receive does not depend on this flag.
void SampleBatchQueue::close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    batches_.clear();
}

std::optional<std::vector<float>> SampleBatchQueue::receive(std::chrono::milliseconds timeout, bool& ended) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return !batches_.empty() || sender_closed_; });
    ended = false;
    // Queued batches come before the end mark, so closing the sender loses nothing. An empty
    // result with ended false means only that the timeout passed.
    if (!batches_.empty()) {
        auto batch = std::move(batches_.front());
        batches_.pop_front();
        return batch;
    }
    ended = sender_closed_;
    return std::nullopt;
}

SystemAudioStream::SystemAudioStream(std::shared_ptr<std::atomic<bool>> stop,
                                     std::shared_ptr<SampleBatchQueue> queue, std::uint32_t sample_rate)
    : stop_(std::move(stop)), queue_(std::move(queue)), sample_rate_(sample_rate) {}

// The capture task notices this at its next full batch, which the queue refuses.
SystemAudioStream::~SystemAudioStream() { queue_->close_receiver(); }

// Only sets the flag; the task still sends its partial batch before closing, so the reader can
// drain what is left.
void SystemAudioStream::stop() { stop_->store(true); }

std::optional<float> SystemAudioStream::next_sample(std::chrono::milliseconds timeout, bool& ended) {
    ended = false;
    // A loop, because a batch may be empty; each further wait gets the full timeout again. The
    // position is not locked, so one thread at a time may read.
    while (position_ >= current_.size()) {
        auto batch = queue_->receive(timeout, ended);
        if (!batch) return std::nullopt;
        current_ = std::move(*batch);
        position_ = 0;
    }
    return current_[position_++];
}

Result<std::vector<std::string>> SystemAudioCapture::list_system_devices(AudioPlatform& platform) {
    auto devices = platform.list_devices();
    if (!devices) return make_error(fmt::format("Failed to enumerate output devices: {}", devices.error()));
    std::vector<std::string> names;
    for (const auto& device : *devices)
        if (device.has_output && device.name) names.push_back(*device.name);
    return names;
}

Result<std::unique_ptr<SystemAudioStream>> SystemAudioCapture::start_system_audio_capture(
    std::shared_ptr<AudioPlatform> platform, Runtime& runtime) {
    LOG_INFO("Starting Core Audio system capture (macOS)");
    auto capture = CoreAudioCapture::create(std::move(platform));
    if (!capture) return std::move(capture).take_error();
    auto started = CoreAudioCapture::stream(std::move(capture).value());
    if (!started) return std::move(started).take_error();
    std::shared_ptr<CoreAudioStream> stream = std::move(started).value();
    const std::uint32_t rate = stream->sample_rate();

    auto queue = std::make_shared<SampleBatchQueue>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    runtime.spawn([stream, queue, stop]() mutable {
        std::vector<float> batch;
        batch.reserve(kSystemCaptureBatchSamples);
        bool delivering = true;
        while (delivering && !stop->load()) {
            const std::size_t room = kSystemCaptureBatchSamples - batch.size();
            const std::size_t before = batch.size();
            // Grown to full size so that read has memory to fill, then cut back to what arrived:
            // 300 samples held and 200 read leave 500. The room is never zero, since a full batch
            // is cleared below.
            batch.resize(kSystemCaptureBatchSamples);
            auto got = stream->read(std::span<float>(batch.data() + before, room), kStopCheckInterval);
            batch.resize(before + got.count);
            // Tested after the cut, so samples that came with the end are kept for the final send.
            if (got.ended) break;
            if (batch.size() == kSystemCaptureBatchSamples) {
                // Sends a copy, so the cleared batch keeps its reserved memory.
                delivering = queue->send(batch);
                batch.clear();
            }
        }
        if (!batch.empty()) (void)queue->send(std::move(batch));
        stream.reset();
        // Has to follow the last send, or the reader could see the end before the final batch.
        queue->close_sender();
    });
    LOG_INFO("Core Audio system capture started successfully");
    return std::make_unique<SystemAudioStream>(stop, queue, rate);
}

}  // namespace tavelo::audio
