/*
 * Moves float samples from one writing thread to one reading thread through a fixed buffer, using
 * two counters that only grow: each side stores its own and reads the other's to learn how much it
 * may copy.
 */
#include "audio/capture/spsc_ring.h"

#include <algorithm>

namespace tavelo::audio {

// The capacity must not be zero, since positions are taken modulo it.
SpscRing::SpscRing(std::size_t capacity) : capacity_(capacity), data_(new float[capacity]) {}

std::size_t SpscRing::write(std::span<const float> samples) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    // With capacity 8, head 6 and tail 2, four slots are free: of five samples four are taken, two
    // at 6 and 7 and two at 0 and 1.
    const std::size_t count = std::min(samples.size(), capacity_ - (head - tail));
    const std::size_t start = head % capacity_;
    const std::size_t first = std::min(count, capacity_ - start);
    std::copy_n(samples.data(), first, data_.get() + start);
    std::copy_n(samples.data() + first, count - first, data_.get());
    // Stored after the copies with release order, so a reader that sees the new head also sees the
    // samples.
    head_.store(head + count, std::memory_order_release);
    return count;
}

std::size_t SpscRing::read(std::span<float> out) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t head = head_.load(std::memory_order_acquire);
    const std::size_t count = std::min(out.size(), head - tail);
    const std::size_t start = tail % capacity_;
    const std::size_t first = std::min(count, capacity_ - start);
    std::copy_n(data_.get() + start, first, out.data());
    std::copy_n(data_.get(), count - first, out.data() + first);
    // Frees the slots only once they are copied out; stored earlier, the writer could overwrite
    // them.
    tail_.store(tail + count, std::memory_order_release);
    return count;
}

bool SpscRing::pop(float& sample) { return read(std::span<float>(&sample, 1)) == 1; }

std::size_t SpscRing::readable() const {
    return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
}

}  // namespace tavelo::audio
