#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>

namespace tavelo::audio {

// Single-producer, single-consumer ring of float samples. A write stores as many samples as there is
// room for and never overwrites unread ones; neither side blocks or allocates.
class SpscRing {
public:
    explicit SpscRing(std::size_t capacity);

    std::size_t capacity() const { return capacity_; }
    // Producer side.
    std::size_t write(std::span<const float> samples);
    // Consumer side.
    std::size_t read(std::span<float> out);
    bool pop(float& sample);
    std::size_t readable() const;

private:
    std::size_t capacity_;
    std::unique_ptr<float[]> data_;
    // Monotonic counters; positions are taken modulo the capacity.
    alignas(64) std::atomic<std::size_t> head_{0};  // next to write
    alignas(64) std::atomic<std::size_t> tail_{0};  // next to read
};

}  // namespace tavelo::audio
