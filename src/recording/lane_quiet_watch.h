#pragma once

// Looks at each lane of a running recording four times a second and tells when one has gone quiet
// (audio/lane_quiet.h) and when its sound is back, when a stretch of it holds no captured audio, and when
// its capture opened itself again after a loss (lane_quiet_watch_rules.h), with a log line, a notice for
// the pages and the stretch in metadata.json. It only reports: the recording goes on whatever a lane does.

#include "audio/audio_platform.h"
#include "audio/lane_quiet.h"
#include "audio/recording_state.h"
#include "meeting_files/recording_saver.h"
#include "recording/lane_quiet_watch_rules.h"
#include "util/periodic_watch.h"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::recording {

class LaneQuietWatch {
public:
    using Listener = std::function<void(const LaneQuietNotice&)>;
    struct Options {
        std::chrono::milliseconds look_every{250};
        int device_read_every = 4;  // looks between two readings of the devices' state
    };

    // Watches the lanes that have a device now; the listener runs on the watch's thread.
    LaneQuietWatch(std::shared_ptr<audio::AudioPlatform> platform,
                   std::shared_ptr<audio::RecordingState> state,
                   std::shared_ptr<meeting_files::RecordingSaver> saver, Listener listener, Options options);
    LaneQuietWatch(std::shared_ptr<audio::AudioPlatform> platform,
                   std::shared_ptr<audio::RecordingState> state,
                   std::shared_ptr<meeting_files::RecordingSaver> saver, Listener listener)
        : LaneQuietWatch(std::move(platform), std::move(state), std::move(saver), std::move(listener),
                         Options{}) {}
    ~LaneQuietWatch();
    LaneQuietWatch(const LaneQuietWatch&) = delete;
    LaneQuietWatch& operator=(const LaneQuietWatch&) = delete;

    // Ends the watch; a stretch still open ends at `recording_seconds`. Once only; the destructor calls it.
    void stop(double recording_seconds);
    // The lanes quiet now, as last told: what a page mounted meanwhile shows. Any thread.
    std::vector<LaneQuietNotice> quiet_now() const;
    // The stretches the lanes lost, as told so far; kept after the stop. Any thread.
    std::vector<LaneQuietNotice> gaps_told() const;

private:
    struct Flags {
        bool muted = false;
        bool suspended = false;
    };
    struct Lane {
        audio::recording_state::DeviceType type;
        Flags flags;
    };

    void look(std::chrono::steady_clock::time_point now, bool read_devices);
    bool read_flags();  // false when the devices could not be read
    void tell(const LaneQuietNotice& notice);
    void save_intervals();
    std::string device_name(audio::recording_state::DeviceType lane) const;

    std::shared_ptr<audio::AudioPlatform> platform_;
    std::shared_ptr<audio::RecordingState> state_;
    std::shared_ptr<meeting_files::RecordingSaver> saver_;
    Listener listener_;
    Options options_;
    std::vector<Lane> lanes_;  // the watch thread's own until it has ended, as are the rules
    std::optional<LaneWatchRules> rules_;
    mutable std::mutex quiet_now_mutex_;
    std::vector<LaneQuietNotice> quiet_now_;
    std::vector<LaneQuietNotice> gaps_told_;
    bool was_paused_ = false;
    bool intervals_unsaved_ = false;
    bool server_unreadable_ = false;            // as the last device read found it
    std::optional<util::PeriodicWatch> watch_;  // last: it reads all of the above
};

}  // namespace tavelo::recording
