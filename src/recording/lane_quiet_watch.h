#pragma once

// Looks at each lane of a running recording four times a second and tells when one has gone quiet
// (audio/lane_quiet.h) and when its sound is back, with a log line, a notice for the pages and the
// stretch in metadata.json. It only reports: the recording goes on whatever a lane does.

#include "audio/audio_platform.h"
#include "audio/lane_quiet.h"
#include "audio/recording_state.h"
#include "meeting_files/recording_saver.h"
#include "util/periodic_watch.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::recording {

struct LaneQuietNotice {
    audio::recording_state::DeviceType lane = audio::recording_state::DeviceType::Microphone;
    bool quiet = false;  // false: sound is back
    audio::QuietCause cause = audio::QuietCause::Silent;
    std::string device_name;
    double since_seconds = 0;  // of the recording: when it went quiet, or when sound came back
};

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

private:
    struct Flags {
        bool muted = false;
        bool suspended = false;
    };
    struct Lane {
        audio::recording_state::DeviceType type;
        audio::LaneQuietDetector detector;
        Flags flags;
        std::optional<std::size_t> open_interval;  // in intervals_
    };

    void look(std::chrono::steady_clock::time_point now, bool read_devices);
    void read_flags();
    std::string device_name(audio::recording_state::DeviceType lane) const;
    double seconds_at(std::chrono::steady_clock::time_point when,
                      std::chrono::steady_clock::time_point now) const;

    std::shared_ptr<audio::AudioPlatform> platform_;
    std::shared_ptr<audio::RecordingState> state_;
    std::shared_ptr<meeting_files::RecordingSaver> saver_;
    Listener listener_;
    Options options_;
    std::vector<Lane> lanes_;  // the watch thread's own until it has ended
    std::vector<meeting_files::QuietInterval> intervals_;
    bool was_paused_ = false;
    std::optional<util::PeriodicWatch> watch_;  // last: it reads all of the above
};

}  // namespace tavelo::recording
