#include "speech_pipeline/audio_mixer_ring_buffer.h"

#include "core/logging/log.h"

#include <algorithm>
#include <atomic>

namespace tavelo::speech_pipeline {

namespace recording_state = audio::recording_state;

namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::pipeline";
constexpr std::size_t kLaneWindows = 8;

// SAMPLE_COUNTER: every add_samples call of the process; it only picks every 200th for a status line.
std::atomic<std::uint64_t> g_sample_counter{0};

}  // namespace

AudioMixerRingBuffer::AudioMixerRingBuffer(std::size_t window_size, std::size_t stall_margin, LaneState mic,
                                           LaneState system)
    : window_size_(window_size), max_buffer_size_(window_size * kLaneWindows), stall_margin_(stall_margin),
      mic_state_(mic), system_state_(system) {}

void AudioMixerRingBuffer::add_samples(recording_state::DeviceType device_type,
                                       std::span<const float> samples) {
    const auto count = g_sample_counter.fetch_add(1) + 1;
    if (count % 200 == 0)
        LOG_DEBUG("📊 Ring buffer status: mic={} samples, sys={} samples (max={})", mic_.size(),
                  system_.size(), max_buffer_size_);
    auto& lane = device_type == recording_state::DeviceType::Microphone ? mic_ : system_;
    lane.insert(lane.end(), samples.begin(), samples.end());
    if (mic_.size() > max_buffer_size_) {
        const auto excess = mic_.size() - max_buffer_size_;
        LOG_WARN("⚠️ Microphone buffer overflow: {} > {} samples, dropping oldest {} samples", mic_.size(),
                 max_buffer_size_, excess);
        mic_.erase(mic_.begin(), mic_.begin() + static_cast<std::ptrdiff_t>(excess));
    }
    if (system_.size() > max_buffer_size_) {
        const auto excess = system_.size() - max_buffer_size_;
        LOG_ERROR(
            "🔴 SYSTEM AUDIO BUFFER OVERFLOW: {} > {} samples, dropping {} samples - THIS CAUSES DISTORTION!",
            system_.size(), max_buffer_size_, excess);
        system_.erase(system_.begin(), system_.begin() + static_cast<std::ptrdiff_t>(excess));
    }
}

std::vector<float> AudioMixerRingBuffer::take(std::deque<float>& lane) {
    std::vector<float> window(window_size_, 0.0f);
    const std::size_t n = std::min(window_size_, lane.size());
    std::copy_n(lane.begin(), n, window.begin());
    lane.erase(lane.begin(), lane.begin() + static_cast<std::ptrdiff_t>(n));
    return window;
}

std::optional<MixWindow> AudioMixerRingBuffer::extract_window() {
    const bool mic_full = mic_.size() >= window_size_;
    const bool system_full = system_.size() >= window_size_;
    if (!mic_full && !system_full) return std::nullopt;
    if (mic_full != system_full) {
        // One lane is short: pad it only when it has no stream or has fallen behind by the stall margin.
        const bool short_is_mic = !mic_full;
        const LaneState short_state = short_is_mic ? mic_state_ : system_state_;
        const std::size_t full_len = short_is_mic ? system_.size() : mic_.size();
        if (short_state == LaneState::Live && full_len < window_size_ + stall_margin_) return std::nullopt;
    }
    MixWindow window;
    window.mic = take(mic_);
    window.system = take(system_);
    window.audio_samples = window_size_;
    return window;
}

std::optional<MixWindow> AudioMixerRingBuffer::extract_remainder() {
    if (mic_.empty() && system_.empty()) return std::nullopt;
    MixWindow window;
    window.audio_samples = std::min(window_size_, std::max(mic_.size(), system_.size()));
    window.mic = take(mic_);
    window.system = take(system_);
    return window;
}

std::vector<float> ProfessionalAudioMixer::mix_window(std::span<const float> mic,
                                                      std::span<const float> system) const {
    std::vector<float> out(std::max(mic.size(), system.size()));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float m = i < mic.size() ? mic[i] : 0.0f;
        const float s = i < system.size() ? system[i] : 0.0f;
        const float sum = m + s;
        out[i] = sum > 1.0f ? 1.0f : sum < -1.0f ? -1.0f : sum;
    }
    return out;
}

}  // namespace tavelo::speech_pipeline
