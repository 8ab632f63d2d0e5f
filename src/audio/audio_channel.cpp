/*
 * Implements the channel as one AudioChannelCore that both ends hold by shared_ptr, with its mutex
 * guarding the queue, the sender count and the receiver flag. A send appends under the lock and
 * wakes the receiver, which sleeps until a chunk is queued or the sender count reaches zero.
 * Copying a sender raises that count and release() lowers it, while a move leaves it unchanged.
 */
#include "audio/audio_channel.h"

#include <condition_variable>
#include <deque>
#include <mutex>

using tavelo::util::ErrorKind;
using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;

namespace tavelo::audio {

struct AudioChannelCore {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<AudioChunk> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
};

std::pair<AudioSender, AudioReceiver> unbounded_audio_channel() {
    auto core = std::make_shared<AudioChannelCore>();
    // The sender is counted before the pair is returned, so the receiver cannot mistake a new
    // channel for an ended one.
    return {AudioSender(core), AudioReceiver(core)};
}

AudioSender::AudioSender(std::shared_ptr<AudioChannelCore> core) : core_(std::move(core)) {
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
}

AudioSender::AudioSender(const AudioSender& other) : core_(other.core_) {
    // A copy of a moved-from sender is just as empty: it is not counted, and its sends fail as
    // closed.
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
}

AudioSender& AudioSender::operator=(const AudioSender& other) {
    if (this != &other) {
        // The copy is counted before the old core is released, so assigning between senders of one
        // channel never lets the count touch zero: 2, then 3, then 2.
        AudioSender copy(other);
        *this = std::move(copy);
    }
    return *this;
}

AudioSender& AudioSender::operator=(AudioSender&& other) noexcept {
    if (this != &other) {
        release();
        core_ = std::move(other.core_);
    }
    return *this;
}

AudioSender::~AudioSender() { release(); }

void AudioSender::release() {
    if (!core_) return;
    bool last = false;
    {
        std::lock_guard lock(core_->mutex);
        last = --core_->senders == 0;
    }
    // Only the step to zero changes what a waiting receiver checks for. core_ is still held here,
    // which keeps the condition variable alive during the call.
    if (last) core_->ready.notify_all();
    core_.reset();
}

Result<void> AudioSender::send(AudioChunk chunk) const {
    if (!core_) return make_error(ErrorKind::Closed, "channel closed");
    {
        std::lock_guard lock(core_->mutex);
        // Checked under the same lock as the push, so no chunk can enter the queue after close()
        // has emptied it.
        if (!core_->receiver_alive) return make_error(ErrorKind::Closed, "channel closed");
        core_->queue.push_back(std::move(chunk));
    }
    core_->ready.notify_one();
    return ok_result();
}

std::size_t AudioSender::queued() const {
    if (!core_) return 0;
    std::lock_guard lock(core_->mutex);
    return core_->receiver_alive ? core_->queue.size() : 0;
}

AudioReceiver::AudioReceiver(std::shared_ptr<AudioChannelCore> core) : core_(std::move(core)) {}

AudioReceiver& AudioReceiver::operator=(AudioReceiver&& other) noexcept {
    if (this != &other) {
        close();
        core_ = std::move(other.core_);
    }
    return *this;
}

AudioReceiver::~AudioReceiver() { close(); }

void AudioReceiver::close() {
    if (!core_) return;
    std::deque<AudioChunk> dropped;  // freed outside the lock
    {
        std::lock_guard lock(core_->mutex);
        core_->receiver_alive = false;
        dropped.swap(core_->queue);
    }
    core_.reset();
}

AudioReceiver::Status AudioReceiver::receive_for(AudioChunk& out, std::chrono::milliseconds timeout) {
    std::unique_lock lock(core_->mutex);
    core_->ready.wait_for(lock, timeout, [&] { return !core_->queue.empty() || core_->senders == 0; });
    // The queue is looked at before the sender count, so chunks left by departed senders still
    // arrive: with two queued and no sender, two calls return Received and the third Closed.
    if (!core_->queue.empty()) {
        out = std::move(core_->queue.front());
        core_->queue.pop_front();
        return Status::Received;
    }
    return core_->senders == 0 ? Status::Closed : Status::Empty;
}

std::optional<AudioChunk> AudioReceiver::receive() {
    std::unique_lock lock(core_->mutex);
    core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
    if (core_->queue.empty()) return std::nullopt;
    AudioChunk chunk = std::move(core_->queue.front());
    core_->queue.pop_front();
    return chunk;
}

std::size_t AudioReceiver::queued() const {
    std::lock_guard lock(core_->mutex);
    return core_->queue.size();
}

}  // namespace tavelo::audio
