/*
 * Gathers, look by look, what the recording state and the audio platform say of the watched lanes,
 * hands it to the rules, and carries their answer to the saver, the log and the listener. The
 * constructor picks the lanes and starts the periodic watch, whose thread runs look() and uses the
 * lanes and rules without a lock. Other threads get copies kept under quiet_now_mutex_. stop()
 * ends the watch first, then feeds the rules the last holes, closes what is open and saves once
 * more.
 */
#include "recording/lane_quiet_watch.h"

#include "core/logging/log.h"

namespace tavelo::recording {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::lane_quiet";
using audio::recording_state::DeviceType;
using Clock = std::chrono::steady_clock;
}  // namespace

LaneQuietWatch::LaneQuietWatch(std::shared_ptr<audio::AudioPlatform> platform,
                               std::shared_ptr<audio::RecordingState> state,
                               std::shared_ptr<meeting_files::RecordingSaver> saver, Listener listener,
                               Options options)
    : platform_(std::move(platform)), state_(std::move(state)), saver_(std::move(saver)),
      listener_(std::move(listener)), options_(options) {
    const auto now = Clock::now();
    std::vector<DeviceType> watched;
    // A lane without a device at this moment is left out for the whole recording: the rules get
    // the same list and drop holes of a lane they do not know.
    for (auto lane : {DeviceType::Microphone, DeviceType::System})
        if (!device_name(lane).empty()) {
            lanes_.push_back({lane, {}});
            watched.push_back(lane);
        }
    rules_.emplace(now, watched);
    util::PeriodicWatch::Failure failure{
        [](std::string_view what) { LOG_ERROR("❌ A look at the lanes failed: {}", what); },
        options_.look_every};
    // Started after the rules exist, since the callback uses them. The counter picks the looks
    // that also read the devices: with the defaults, looks 0, 4, 8 and so on, one read a second at
    // 250 ms a look.
    watch_.emplace(
        "lane-quiet", options_.look_every,
        [this, looks = 0]() mutable {
            look(Clock::now(), looks++ % options_.device_read_every == 0);
            return std::optional<Clock::duration>(options_.look_every);
        },
        std::move(failure));
}

// After an explicit stop() this call returns at its first line, so the 0.0 used when no duration
// is known does not reach stretches already closed.
LaneQuietWatch::~LaneQuietWatch() { stop(state_->get_active_recording_duration().value_or(0.0)); }

void LaneQuietWatch::stop(double recording_seconds) {
    if (!watch_->stop()) return;
    // Holes that came after the last look are kept; the pages hear nothing more once the stop began.
    LaneWatchRules::Look last;
    last.now = Clock::now();
    last.recording_seconds = recording_seconds;
    last.holes = state_->lane_activity().take_holes();
    // This look carries no lanes, so no detector runs and only the holes are worked in. It comes
    // before close() so that a hole can still give an open stretch its true bounds. The notices
    // are dropped on purpose.
    if (!last.holes.empty()) (void)rules_->look(last);
    rules_->close(recording_seconds);
    save_intervals();
    std::lock_guard lock(quiet_now_mutex_);
    quiet_now_.clear();
}

std::vector<LaneQuietNotice> LaneQuietWatch::quiet_now() const {
    std::lock_guard lock(quiet_now_mutex_);
    return quiet_now_;
}

std::vector<LaneQuietNotice> LaneQuietWatch::gaps_told() const {
    std::lock_guard lock(quiet_now_mutex_);
    return gaps_told_;
}

std::string LaneQuietWatch::device_name(DeviceType lane) const {
    const auto device =
        lane == DeviceType::Microphone ? state_->get_microphone_device() : state_->get_system_device();
    return device ? device->name : std::string();
}

// Refreshes each lane's muted and suspended flags from the device list, matching by name and
// direction: input for the microphone, output for the system lane.
bool LaneQuietWatch::read_flags() {
    auto devices = platform_->list_devices();
    if (!devices) return false;  // the flags read last stand
    for (auto& lane : lanes_) {
        const bool input = lane.type == DeviceType::Microphone;
        const std::string name = device_name(lane.type);
        // Cleared before the search, so a device that has left the list counts as neither muted
        // nor suspended instead of keeping its old flags.
        lane.flags = {};
        for (const auto& device : *devices) {
            if (device.name != name || !(input ? device.has_input : device.has_output)) continue;
            lane.flags = input ? Flags{device.input_muted, device.input_suspended}
                               : Flags{device.output_muted, device.output_suspended};
            break;
        }
    }
    return true;
}

void LaneQuietWatch::look(Clock::time_point now, bool read_devices) {
    if (!state_->is_recording()) return;
    // Nothing is taken from the lane activity while paused; holes and reopenings are fetched by
    // the first look after the resume.
    if (state_->is_paused()) {
        was_paused_ = true;
        return;
    }
    if (was_paused_) {
        // Without this a pause of 60 s would look like a gap of 60 s between two looks, far over
        // the 2 s that count as a stall.
        rules_->restart(now);
        was_paused_ = false;
    }
    LaneWatchRules::Look seen;
    seen.now = now;
    seen.recording_seconds = state_->get_active_recording_duration().value_or(0.0);
    // Looks between two device reads reuse the last answer, so one failed read marks the looks
    // after it too, until the next read.
    if (read_devices) server_unreadable_ = !read_flags();
    seen.devices_unreadable = server_unreadable_;
    for (const auto& lane : lanes_)
        seen.lanes.push_back({lane.type, device_name(lane.type), state_->lane_activity().seen(lane.type),
                              lane.flags.muted, lane.flags.suspended,
                              state_->lane_activity().lost(lane.type)});
    seen.holes = state_->lane_activity().take_holes();
    seen.reopened = state_->lane_activity().take_reopened();
    const auto notices = rules_->look(seen);
    // Saved before the notices go out, so a failing listener cannot keep a stretch from being
    // stored.
    save_intervals();
    {
        // Held for the copies only. The listener runs after the lock is released and may therefore
        // call quiet_now() or gaps_told().
        std::lock_guard lock(quiet_now_mutex_);
        quiet_now_ = rules_->quiet_now();
        // Copied here, not at the stop: what the stop's last look finds is kept, not told.
        if (gaps_told_.size() != rules_->gaps_told().size()) gaps_told_ = rules_->gaps_told();
    }
    // Each notice is told even when another could not be: a page left without a lane's sound back would
    // show it quiet to the end.
    for (const auto& notice : notices) {
        try {
            tell(notice);
        } catch (const std::exception& error) {
            LOG_ERROR("❌ A notice of the {} lane could not be told: {}",
                      audio::recording_state::device_type_name(notice.lane), error.what());
        }
    }
}

// What could not be written stays to be written at the next look.
void LaneQuietWatch::save_intervals() {
    // The rules are asked first because || stops at a true left side: their flag is cleared even
    // when an earlier save is still owed.
    intervals_unsaved_ = rules_->take_intervals_changed() || intervals_unsaved_;
    if (!intervals_unsaved_ || !saver_) return;
    try {
        // The whole list is handed over each time, so one later success makes up for earlier
        // failures.
        saver_->set_quiet_intervals(rules_->intervals());
        intervals_unsaved_ = false;
    } catch (const std::exception& error) {
        LOG_ERROR("❌ The lanes' quiet stretches could not be kept, tried again at the next look: {}",
                  error.what());
    }
}

// Logs before calling the listener, so the line is written even if the listener throws; look()
// catches that.
void LaneQuietWatch::tell(const LaneQuietNotice& notice) {
    const auto lane_name = audio::recording_state::device_type_name(notice.lane);
    const auto cause = audio::quiet_cause_name(notice.cause);
    switch (notice.kind) {
        case LaneQuietNotice::Kind::Quiet:
            LOG_WARN("🔇 The {} lane ('{}') is quiet since {:.1f} s: {}", lane_name, notice.device_name,
                     notice.since_seconds, cause);
            break;
        case LaneQuietNotice::Kind::Sound:
            LOG_INFO("🔊 The {} lane ('{}') has sound again at {:.1f} s", lane_name, notice.device_name,
                     notice.since_seconds);
            break;
        case LaneQuietNotice::Kind::Gap:
            LOG_WARN("🕳️ The {} lane ('{}') holds no audio from {:.1f} s to {:.1f} s: {}", lane_name,
                     notice.device_name, notice.since_seconds, notice.end_seconds, cause);
            break;
        case LaneQuietNotice::Kind::Returned:
            LOG_INFO("🔌 The {} lane records again, on '{}'", lane_name, notice.device_name);
            break;
    }
    if (listener_) listener_(notice);
}

}  // namespace tavelo::recording
