#pragma once

#include "recording/recording_service.h"

namespace tavelo::recording {

// The recording manager behind the shell's RecordingService. While a start is being set up it already
// counts as recording, so the tray and a second start see it and a stop waits for it.
class RecordingServiceAdapter final : public RecordingService {
public:
    bool is_recording() const override;
    bool is_paused() const override;
    util::Result<void> start_with_devices_and_meeting(core::AppHandle& app,
                                                      std::optional<std::string> mic_device,
                                                      std::optional<std::string> system_device,
                                                      std::optional<std::string> meeting_name) override;
    util::Result<void> start_with_meeting_name(core::AppHandle& app,
                                               std::optional<std::string> meeting_name) override;
    util::Result<void> stop(core::AppHandle& app, const std::string& save_path) override;
    util::Result<void> pause(core::AppHandle& app) override;
    util::Result<void> resume(core::AppHandle& app) override;
};

}  // namespace tavelo::recording
