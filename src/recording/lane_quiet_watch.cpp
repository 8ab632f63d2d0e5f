#include "recording/lane_quiet_watch.h"

#include "core/logging/log.h"

#include <algorithm>

namespace tavelo::recording {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::lane_quiet";
using audio::recording_state::DeviceType;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }
}  // namespace

LaneQuietWatch::LaneQuietWatch(std::shared_ptr<audio::AudioPlatform> platform,
                               std::shared_ptr<audio::RecordingState> state,
                               std::shared_ptr<meeting_files::RecordingSaver> saver, Listener listener,
                               Options options)
    : platform_(std::move(platform)), state_(std::move(state)), saver_(std::move(saver)),
      listener_(std::move(listener)), options_(options) {
    const auto now = Clock::now();
    for (auto lane : {DeviceType::Microphone, DeviceType::System})
        if (!device_name(lane).empty())
            lanes_.push_back({lane, audio::LaneQuietDetector(now), {}, std::nullopt});
    watch_.emplace("lane-quiet", options_.look_every, [this, looks = 0]() mutable {
        look(Clock::now(), looks++ % options_.device_read_every == 0);
        return std::optional<Clock::duration>(options_.look_every);
    });
}

LaneQuietWatch::~LaneQuietWatch() { stop(state_->get_active_recording_duration().value_or(0.0)); }

void LaneQuietWatch::stop(double recording_seconds) {
    if (!watch_->stop()) return;
    bool closed = false;
    for (auto& lane : lanes_) {
        if (!lane.open_interval) continue;
        auto& interval = intervals_[*lane.open_interval];
        interval.end_seconds = std::max(interval.start_seconds, recording_seconds);
        lane.open_interval.reset();
        closed = true;
    }
    if (closed && saver_) saver_->set_quiet_intervals(intervals_);
}

std::string LaneQuietWatch::device_name(DeviceType lane) const {
    const auto device =
        lane == DeviceType::Microphone ? state_->get_microphone_device() : state_->get_system_device();
    return device ? device->name : std::string();
}

double LaneQuietWatch::seconds_at(Clock::time_point when, Clock::time_point now) const {
    const double active = state_->get_active_recording_duration().value_or(0.0);
    return std::max(0.0, active - seconds(now - when));
}

void LaneQuietWatch::read_flags() {
    auto devices = platform_->list_devices();
    if (!devices) return;  // the flags read last stand
    for (auto& lane : lanes_) {
        const bool input = lane.type == DeviceType::Microphone;
        const std::string name = device_name(lane.type);
        lane.flags = {};
        for (const auto& device : *devices) {
            if (device.name != name || !(input ? device.has_input : device.has_output)) continue;
            lane.flags = input ? Flags{device.input_muted, device.input_suspended}
                               : Flags{device.output_muted, device.output_suspended};
            break;
        }
    }
}

void LaneQuietWatch::look(Clock::time_point now, bool read_devices) {
    if (!state_->is_recording()) return;
    if (state_->is_paused()) {
        was_paused_ = true;
        return;
    }
    if (was_paused_) {
        for (auto& lane : lanes_) lane.detector.restart(now);
        was_paused_ = false;
    }
    if (read_devices) read_flags();
    for (auto& lane : lanes_) {
        const auto seen = state_->lane_activity().seen(lane.type);
        const auto change = lane.detector.update(
            {now, seen.last_block, seen.last_sound, lane.flags.muted, lane.flags.suspended});
        if (!change) continue;
        LaneQuietNotice notice{lane.type, change->quiet, change->cause, device_name(lane.type),
                               seconds_at(change->since, now)};
        const auto lane_name = std::string(audio::recording_state::device_type_name(lane.type));
        const auto cause = std::string(audio::quiet_cause_name(change->cause));
        if (lane.open_interval) {
            intervals_[*lane.open_interval].end_seconds = notice.since_seconds;
            lane.open_interval.reset();
        }
        if (notice.quiet) {
            LOG_WARN("🔇 The {} lane ('{}') is quiet since {:.1f} s: {}", lane_name, notice.device_name,
                     notice.since_seconds, cause);
            lane.open_interval = intervals_.size();
            intervals_.push_back({lane_name, cause, notice.since_seconds, std::nullopt});
        } else {
            LOG_INFO("🔊 The {} lane ('{}') has sound again at {:.1f} s", lane_name, notice.device_name,
                     notice.since_seconds);
        }
        if (saver_) saver_->set_quiet_intervals(intervals_);
        if (listener_) listener_(notice);
    }
}

}  // namespace tavelo::recording
