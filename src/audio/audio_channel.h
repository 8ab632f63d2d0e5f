#pragma once

// The queues between the stages of a recording: unbounded, many senders, one receiver. A send never
// blocks; it fails once the receiver is gone. The receiver sees the end after the last sender is gone
// and everything queued has been taken.

#include "audio/audio_chunk.h"
#include "util/result.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace tavelo::audio {

struct AudioChannelCore;
class AudioReceiver;

class AudioSender {
public:
    AudioSender(const AudioSender& other);  // another sender of the same channel
    AudioSender& operator=(const AudioSender& other);
    AudioSender(AudioSender&& other) noexcept = default;
    AudioSender& operator=(AudioSender&& other) noexcept;
    ~AudioSender();

    // Fails with "channel closed" when the receiver is gone; the chunk is dropped then.
    util::Result<void> send(AudioChunk chunk) const;
    // Chunks sent and not yet taken; none once the receiver is gone.
    std::size_t queued() const;

private:
    friend std::pair<AudioSender, AudioReceiver> unbounded_audio_channel();
    explicit AudioSender(std::shared_ptr<AudioChannelCore> core);
    void release();
    std::shared_ptr<AudioChannelCore> core_;
};

class AudioReceiver {
public:
    AudioReceiver(AudioReceiver&&) noexcept = default;
    AudioReceiver& operator=(AudioReceiver&& other) noexcept;
    AudioReceiver(const AudioReceiver&) = delete;
    AudioReceiver& operator=(const AudioReceiver&) = delete;
    ~AudioReceiver();

    enum class Status { Received, Empty, Closed };
    // Waits up to `timeout` for a chunk. Closed: no sender is left and nothing is queued.
    Status receive_for(AudioChunk& out, std::chrono::milliseconds timeout);
    // Waits without limit; empty at the end of the channel.
    std::optional<AudioChunk> receive();
    std::size_t queued() const;

private:
    friend std::pair<AudioSender, AudioReceiver> unbounded_audio_channel();
    explicit AudioReceiver(std::shared_ptr<AudioChannelCore> core);
    void close();
    std::shared_ptr<AudioChannelCore> core_;
};

std::pair<AudioSender, AudioReceiver> unbounded_audio_channel();

}  // namespace tavelo::audio
