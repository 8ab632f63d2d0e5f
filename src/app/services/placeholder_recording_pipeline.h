/*
 * Declares a recording service that holds state alone, so commands and the tray can run through
 * start, pause, resume and stop without audio.
 */
#pragma once

#include "app/recording_service.h"

#include <atomic>

namespace tavelo {

// Keeps the recording state and its events until the recording pipeline lands; it captures no audio.
class PlaceholderRecordingPipeline final : public RecordingService {
public:
    bool is_recording() const override { return recording_.load(); }
    bool is_paused() const override { return paused_.load(); }
    Result<void> start_with_devices_and_meeting(AppHandle& app, std::optional<std::string> mic_device,
                                                std::optional<std::string> system_device,
                                                std::optional<std::string> meeting_name) override;
    Result<void> start_with_meeting_name(AppHandle& app, std::optional<std::string> meeting_name) override;
    Result<void> stop(AppHandle& app, const std::string& save_path) override;
    Result<void> pause(AppHandle& app) override;
    Result<void> resume(AppHandle& app) override;

private:
    // Shared by both public starts; fails when a recording is running or being started.
    Result<void> start(AppHandle& app);

    // Up only inside start, as the claim that keeps a second start out.
    std::atomic<bool> starting_{false};
    std::atomic<bool> recording_{false};
    // Means something only while recording_ is true; start and stop both reset it.
    std::atomic<bool> paused_{false};
};

}  // namespace tavelo
