#pragma once

// The recording pipeline as the shell sees it: the recording flag (IS_RECORDING), the paused test over
// the running recording manager (RECORDING_MANAGER) and the start, stop, pause and resume routines.
// The recording subsystem implements it and installs its instance at start-up.

#include "util/result.h"

#include <memory>
#include <optional>
#include <string>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::recording {

class RecordingService {
public:
    virtual ~RecordingService() = default;

    virtual bool is_recording() const = 0;
    virtual bool is_paused() const = 0;

    // Given or plain default devices; "Recording already in progress" while recording.
    virtual util::Result<void> start_with_devices_and_meeting(core::AppHandle& app,
                                                              std::optional<std::string> mic_device,
                                                              std::optional<std::string> system_device,
                                                              std::optional<std::string> meeting_name) = 0;
    // Smart default devices.
    virtual util::Result<void> start_with_meeting_name(core::AppHandle& app,
                                                       std::optional<std::string> meeting_name) = 0;
    // The staged stop; when nothing records it returns at once.
    virtual util::Result<void> stop(core::AppHandle& app, const std::string& save_path) = 0;
    virtual util::Result<void> pause(core::AppHandle& app) = 0;
    virtual util::Result<void> resume(core::AppHandle& app) = 0;
};

// The process-wide pipeline; never null (one that cannot record until the recording subsystem installs its
// own).
std::shared_ptr<RecordingService> recording_service();
void install_recording_service(std::shared_ptr<RecordingService> service);

}  // namespace tavelo::recording
