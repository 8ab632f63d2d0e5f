/*
 * Keeps two lanes of samples on one timeline, hands them out as windows of equal length and sums a
 * window's lanes into one signal. base_ is the timeline position of both deques' front, so what
 * leaves one front must leave the other for the same span, with base_ moved along. Samples enter
 * through place_samples; windows leave through extract_window during the recording, through
 * make_room ahead of a distant chunk, and through extract_window_until and extract_remainder at
 * the end. No lock is taken, so calls on one buffer must not overlap.
 */
#include "speech_pipeline/audio_mixer_ring_buffer.h"

#include "core/logging/log.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace tavelo::speech_pipeline {

namespace recording_state = audio::recording_state;

namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::pipeline";
// Room for what a lane brings at once after the program stood still while the other is still on its way.
constexpr std::size_t kLaneWindows = 50;
// Also the slack in cut_for: an old stream reaching a single sample past the new one's start is
// not cut.
constexpr std::int64_t kJoinSamples = 1;

// SAMPLE_COUNTER: every add_samples call of the process; it only picks every 200th for a status line.
std::atomic<std::uint64_t> g_sample_counter{0};

std::size_t index_of(recording_state::DeviceType lane) { return static_cast<std::size_t>(lane); }
double ms_of(std::int64_t samples, std::size_t window_size) {
    // The window is 600 ms of the pipeline's rate.
    return double(samples) * 600.0 / double(window_size);
}

}  // namespace

// window_size must be above zero: with zero even empty lanes would count as full, and a loop on
// extract_window would never end. At 28800 samples a window, a lane has room for 50 * 28800 =
// 1440000.
AudioMixerRingBuffer::AudioMixerRingBuffer(std::size_t window_size, std::size_t stall_margin, LaneState mic,
                                           LaneState system)
    : window_size_(window_size), max_buffer_size_(window_size * kLaneWindows), stall_margin_(stall_margin),
      mic_state_(mic), system_state_(system) {}

// Takes the lane's own end as the start, so place_samples finds neither gap nor overlap; the
// default handover also settles the lane's provisional audio.
void AudioMixerRingBuffer::add_samples(recording_state::DeviceType device_type,
                                       std::span<const float> samples) {
    const auto& lane = device_type == recording_state::DeviceType::Microphone ? mic_ : system_;
    place_samples(device_type, base_ + static_cast<std::int64_t>(lane.size()), samples);
}

// The marker is cleared even when nothing is cut, so the new stream's audio counts as settled.
// With base_ 0, 1000 samples held and start 900, the lane shrinks to 900.
void AudioMixerRingBuffer::cut_for(recording_state::DeviceType device_type, std::int64_t start) {
    auto& lane = device_type == recording_state::DeviceType::Microphone ? mic_ : system_;
    provisional_[index_of(device_type)].from.reset();
    const std::int64_t end = base_ + static_cast<std::int64_t>(lane.size());
    if (start + kJoinSamples >= end) return;
    const std::int64_t from = std::max(start, base_);
    const auto name = recording_state::device_type_name(device_type);
    if (end > from) {
        LOG_INFO(
            "✂️ {} lane: a stream opened in another's place begins at sample {}; the {} samples ({:.1f} ms) "
            "the lane held from there of the stream it replaced are cut",
            name, start, end - from, ms_of(end - from, window_size_));
        lane.resize(static_cast<std::size_t>(from - base_));
    }
    if (from > start)
        LOG_WARN(
            "✂️ {} lane: {} samples ({:.1f} ms) of the replaced stream after the new one's first sample had "
            "left in a window already; the new stream's audio for them is dropped",
            name, from - start, ms_of(from - start, window_size_));
}

// The marker is a timeline position, so base_ is taken off to get a count. With base_ 28800, a
// marker at 40000 and 20000 samples held, 11200 may leave.
std::size_t AudioMixerRingBuffer::settled_size(recording_state::DeviceType device_type) const {
    const auto& lane = device_type == recording_state::DeviceType::Microphone ? mic_ : system_;
    const auto& from = provisional_[index_of(device_type)].from;
    if (!from) return lane.size();
    return static_cast<std::size_t>(std::clamp<std::int64_t>(*from - base_, 0, std::int64_t(lane.size())));
}

void AudioMixerRingBuffer::place_samples(recording_state::DeviceType device_type, std::int64_t start,
                                         std::span<const float> samples, audio::LaneHandover handover) {
    const auto count = g_sample_counter.fetch_add(1) + 1;
    if (count % 200 == 0)
        LOG_DEBUG("📊 Ring buffer status: mic={} samples, sys={} samples (max={})", mic_.size(),
                  system_.size(), max_buffer_size_);
    auto& lane = device_type == recording_state::DeviceType::Microphone ? mic_ : system_;
    auto& provisional = provisional_[index_of(device_type)].from;
    // The cut has to come before end is read, as it shortens the lane and the new chunk must join
    // at the shortened end.
    if (handover == audio::LaneHandover::TakesOver) cut_for(device_type, start);
    const std::int64_t end = base_ + static_cast<std::int64_t>(lane.size());
    // What comes without a handover keeps the provisional audio before it.
    if (handover == audio::LaneHandover::Provisional && !provisional) provisional = std::max(start, end);
    if (handover == audio::LaneHandover::None) provisional.reset();
    // A chunk's timestamp is rounded to a sample: one sample off is still the next one.
    if (std::abs(start - end) <= kJoinSamples) start = end;
    if (start != end)
        LOG_DEBUG("⏱️ {} lane: chunk at sample {} where the lane ends at {} ({} samples)",
                  recording_state::device_type_name(device_type), start, end, samples.size());
    // A later start is bridged with zeros, an earlier one loses its head. With the lane ending at
    // 28800, a chunk of 2000 samples at 28000 drops 800 and appends 1200; one lying wholly before
    // the end appends nothing.
    if (start > end) {
        lane.insert(lane.end(), static_cast<std::size_t>(start - end), 0.0f);
    } else if (start < end) {
        const auto overlap =
            static_cast<std::size_t>(std::min<std::int64_t>(end - start, std::int64_t(samples.size())));
        samples = samples.subspan(overlap);
    }
    lane.insert(lane.end(), samples.begin(), samples.end());
    trim_overflow();
}

std::int64_t AudioMixerRingBuffer::lane_end(recording_state::DeviceType device_type) const {
    const auto& lane = device_type == recording_state::DeviceType::Microphone ? mic_ : system_;
    return base_ + static_cast<std::int64_t>(lane.size());
}

void AudioMixerRingBuffer::fill_to(std::deque<float>& lane, std::int64_t end) {
    const std::int64_t lane_end = base_ + static_cast<std::int64_t>(lane.size());
    if (end > lane_end) lane.insert(lane.end(), static_cast<std::size_t>(end - lane_end), 0.0f);
}

void AudioMixerRingBuffer::extend_to(std::int64_t end) {
    fill_to(mic_, end);
    fill_to(system_, end);
}

// Measures from base_, not from the lane's end, as the silence of a gap takes room too.
bool AudioMixerRingBuffer::fits(std::int64_t start, std::size_t count) const {
    return start + static_cast<std::int64_t>(count) - base_ <= static_cast<std::int64_t>(max_buffer_size_);
}

// Gives at most one window a call, so the caller repeats it until nothing comes back; each window
// moves base_ on and shrinks needed. With room for 1440000 and needed at 1500000, three windows of
// 28800 leave, bringing it to 1413600.
std::optional<MixWindow> AudioMixerRingBuffer::make_room(recording_state::DeviceType device_type,
                                                         std::int64_t start, std::size_t count) {
    if (fits(start, count)) return std::nullopt;
    const std::int64_t needed = start + static_cast<std::int64_t>(count) - base_;
    auto& lane = device_type == recording_state::DeviceType::Microphone ? mic_ : system_;
    fill_to(lane, base_ + static_cast<std::int64_t>(window_size_));
    LOG_DEBUG("⏱️ {} lane jumped {} samples past the front: a window leaves to make room",
              recording_state::device_type_name(device_type), needed);
    return take_window();
}

// Neither the stall margin nor provisional audio holds a window back here. With base_ 0, windows
// of 28800 and end 70000, two windows leave; a third would end at 86400 and does not.
std::optional<MixWindow> AudioMixerRingBuffer::extract_window_until(std::int64_t end) {
    const std::int64_t window_end = base_ + static_cast<std::int64_t>(window_size_);
    if (window_end > end) return std::nullopt;
    fill_to(mic_, window_end);
    fill_to(system_, window_end);
    return take_window();
}

// Both lanes lose the same span, so base_ stays true for both. The second test sees the system
// lane as the first has left it.
void AudioMixerRingBuffer::trim_overflow() {
    if (mic_.size() > max_buffer_size_) {
        const auto excess = mic_.size() - max_buffer_size_;
        LOG_WARN("⚠️ Microphone buffer overflow: {} > {} samples, dropping oldest {} samples", mic_.size(),
                 max_buffer_size_, excess);
        mic_.erase(mic_.begin(), mic_.begin() + static_cast<std::ptrdiff_t>(excess));
        // The other lane keeps its place: its front leaves as silence would.
        system_.erase(system_.begin(),
                      system_.begin() + static_cast<std::ptrdiff_t>(std::min(excess, system_.size())));
        base_ += static_cast<std::int64_t>(excess);
    }
    if (system_.size() > max_buffer_size_) {
        const auto excess = system_.size() - max_buffer_size_;
        LOG_ERROR(
            "🔴 SYSTEM AUDIO BUFFER OVERFLOW: {} > {} samples, dropping {} samples - THIS CAUSES DISTORTION!",
            system_.size(), max_buffer_size_, excess);
        system_.erase(system_.begin(), system_.begin() + static_cast<std::ptrdiff_t>(excess));
        mic_.erase(mic_.begin(), mic_.begin() + static_cast<std::ptrdiff_t>(std::min(excess, mic_.size())));
        base_ += static_cast<std::int64_t>(excess);
    }
}

std::vector<float> AudioMixerRingBuffer::take(std::deque<float>& lane) {
    std::vector<float> window(window_size_, 0.0f);
    const std::size_t n = std::min(window_size_, lane.size());
    std::copy_n(lane.begin(), n, window.begin());
    lane.erase(lane.begin(), lane.begin() + static_cast<std::ptrdiff_t>(n));
    return window;
}

// Moves a whole window even when the lanes held less, so samples that come later for the padded
// time lie before base_ and are dropped.
void AudioMixerRingBuffer::advance_base() {
    base_ += static_cast<std::int64_t>(window_size_);
    // Provisional audio that had to leave is kept; what of it is left stays provisional.
    for (auto& provisional : provisional_)
        if (provisional.from && *provisional.from < base_) provisional.from = base_;
}

std::optional<MixWindow> AudioMixerRingBuffer::extract_window(bool quiet_mic, bool quiet_system) {
    // A lane gone quiet brings no stream to take it over any more: its provisional audio is kept.
    if (quiet_mic) provisional_[index_of(recording_state::DeviceType::Microphone)].from.reset();
    if (quiet_system) provisional_[index_of(recording_state::DeviceType::System)].from.reset();
    // Fullness goes by settled samples, so a lane holding plenty of provisional audio can still be
    // the short one.
    const bool mic_full = settled_size(recording_state::DeviceType::Microphone) >= window_size_;
    const bool system_full = settled_size(recording_state::DeviceType::System) >= window_size_;
    if (!mic_full && !system_full) return std::nullopt;
    if (mic_full != system_full) {
        // One lane is short: pad it only when it has no stream or has fallen behind by the stall margin.
        const bool short_is_mic = !mic_full;
        const LaneState short_state = short_is_mic ? mic_state_ : system_state_;
        const std::size_t full_len = short_is_mic ? settled_size(recording_state::DeviceType::System)
                                                  : settled_size(recording_state::DeviceType::Microphone);
        const bool quiet = short_is_mic ? quiet_mic : quiet_system;
        // An absent lane passes at once. For a live one, with windows of 28800 and a margin of
        // 9600, the full lane needs 38400 settled samples and the short one must be quiet as well.
        if (short_state == LaneState::Live && (full_len < window_size_ + stall_margin_ || !quiet))
            return std::nullopt;
        LOG_DEBUG("⏱️ {} lane padded at sample {}", short_is_mic ? "Microphone" : "System", base_);
    }
    return take_window();
}

MixWindow AudioMixerRingBuffer::take_window() {
    MixWindow window;
    window.start = base_;
    window.mic = take(mic_);
    window.system = take(system_);
    window.audio_samples = window_size_;
    advance_base();
    return window;
}

std::optional<MixWindow> AudioMixerRingBuffer::extract_remainder() {
    if (mic_.empty() && system_.empty()) return std::nullopt;
    MixWindow window;
    window.start = base_;
    // Worked out before take empties the lanes. With 40000 and 10000 samples held and windows of
    // 28800, the first call gives 28800 and the second 11200. Provisional audio goes along, as
    // settled_size is not asked.
    window.audio_samples = std::min(window_size_, std::max(mic_.size(), system_.size()));
    window.mic = take(mic_);
    window.system = take(system_);
    advance_base();
    return window;
}

std::vector<float> ProfessionalAudioMixer::mix_window(std::span<const float> mic,
                                                      std::span<const float> system) const {
    std::vector<float> out(std::max(mic.size(), system.size()));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float m = i < mic.size() ? mic[i] : 0.0f;
        const float s = i < system.size() ? system[i] : 0.0f;
        const float sum = m + s;
        // Clipping works on the sum, with no scaling: 0.7 + 0.6 becomes 1.0, while 0.3 + 0.2 stays
        // 0.5.
        out[i] = sum > 1.0f ? 1.0f : sum < -1.0f ? -1.0f : sum;
    }
    return out;
}

}  // namespace tavelo::speech_pipeline
