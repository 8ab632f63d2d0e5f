#pragma once

// The command side of the microphone watcher: the five page commands, the start at launch, and the
// reaction to its reports (events, the meeting-detected prompt, the automatic stop of a recording).
// The settings file, the recording and the desktop notifications live in rooms above audio; app/
// installs the hooks that reach them.

#include "core/commands/command_args.h"
#include "util/json.h"
#include "util/result.h"
#include "watch/mic_watcher.h"

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tavelo::core {
class AppHandle;
class CommandRegistry;
}  // namespace tavelo::core

namespace tavelo::watch {

// Managed under `micWatcherState`: the one watcher of the process behind its read-write lock.
struct MicWatcherState {
    std::shared_mutex lock;
    MicrophoneWatcher watcher;
};

struct MicWatcherHooks {
    // The stored settings; errors are the reply texts ("Failed to create consent manager: {}", ...).
    std::function<util::Result<MicWatcherSettings>()> load_settings;
    // Stores them, every other key of the file kept; errors are the reply texts.
    std::function<util::Result<void>(const MicWatcherSettings&)> save_settings;
    std::function<bool()> is_recording;
    std::function<std::optional<std::string>(core::AppHandle&)> recording_meeting_name;
    // The one staged stop; a second caller waits for the first and gets its result.
    std::function<util::Result<void>(core::AppHandle&)> stop_recording;
    std::function<util::Result<void>(core::AppHandle&, const std::string& title, const std::string& body)>
        show_notification;
};
void set_mic_watcher_hooks(MicWatcherHooks hooks);

std::shared_ptr<MicWatcherState> init_mic_watcher_state();
// Applies the stored settings and starts the watcher when they enable it.
util::Result<void> start_mic_watcher_internal(core::AppHandle& app,
                                              const std::shared_ptr<MicWatcherState>& state);

void handle_mic_activated(core::AppHandle& app, std::vector<std::string> apps, MicWatcherState& state);
void handle_mic_deactivated(core::AppHandle& app, MicWatcherState& state);

util::Json to_json(const MicWatcherSettings& settings);
util::Json to_json(const MicWatcherStatus& status);

void register_mic_watcher_commands(core::CommandRegistry& registry);

}  // namespace tavelo::watch

namespace tavelo::core {
// The object form (all four keys) or an array of the four values in order.
template <>
struct ArgDecoder<watch::MicWatcherSettings> {
    static util::Result<watch::MicWatcherSettings> decode(const util::Json& v);
};
}  // namespace tavelo::core
