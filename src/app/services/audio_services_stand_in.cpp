// Stands in for the microphone watcher until the audio subsystem provides it.
#include "app/services/audio_services.h"

#include "core/logging/log.h"

namespace tavelo {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio";

class IdleMicrophoneWatcher final : public MicrophoneWatcher {
public:
    bool is_running() const override { return false; }
};
}  // namespace

std::shared_ptr<MicWatcherState> init_mic_watcher_state() {
    auto state = std::make_shared<MicWatcherState>();
    state->watcher = std::make_unique<IdleMicrophoneWatcher>();
    return state;
}

Result<void> start_mic_watcher_internal(AppHandle&) {
    LOG_DEBUG("Microphone watcher is not available in this build");
    return {};
}


}  // namespace tavelo
