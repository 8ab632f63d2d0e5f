/*
 * Binds the page commands for system audio to the detector and to the stand-alone capture. The
 * three monitoring commands share one slot, managed under `detectorState`, and its pointer is the
 * whole state: a detector in it means monitoring is active. Changes the detector accepts come back
 * through a callback on its own thread and go to the page as events. The device list, the
 * permission check and the capture start do not touch the slot; they ask the shared audio platform
 * and run on the blocking pool.
 */
#include "watch/system_audio_commands.h"

#include "audio/platform_slot.h"
#include "audio/system_audio_capture.h"
#include "core/app_handle.h"
#include "core/commands/command_registry.h"
#include "core/logging/log.h"
#include "watch/system_detector.h"

#include <fmt/format.h>

using tavelo::core::AppHandle;
using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::core::SyncExecution;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::watch {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::system_audio_commands";

// Quotes and separates the names for the log: a and b give ["a", "b"], and no names give [].
std::string debug_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) out += fmt::format("{}{:?}", i ? ", " : "", names[i]);
    return out + "]";
}

// The detector's callback calls this on the detector's thread, so an exception of the emission has
// to end here and not travel up into that thread.
void emit(AppHandle& app, std::string_view name, const Json& payload) {
    try {
        app.emit(name, payload);
    } catch (const std::exception&) {
        // A failed emission is ignored.
    }
}
}  // namespace

void register_system_audio_commands(CommandRegistry& registry) {
    registry.bind("start_system_audio_monitoring", [](CommandArgs& args) -> Result<Json> {
        auto slot = args.managed<SystemAudioDetectorSlot>("detectorState");
        // Held until the new detector is in the slot, so two start commands at the same time
        // cannot both find it empty.
        std::lock_guard lock(slot->lock);
        if (slot->detector) return make_error("System audio monitoring is already active");
        // The callback runs long after this command has returned, so it captures the handle's
        // address and not `args`. The handle has to outlive the detector.
        AppHandle* app = &args.app();
        auto detector = std::make_unique<SystemAudioDetector>();
        detector->start(audio::shared_audio_platform(args.app()), [app](const SystemAudioEvent& event) {
            if (event.kind == SystemAudioEvent::Kind::SystemAudioStarted) {
                LOG_INFO("System audio started by apps: {}", debug_list(event.apps));
                emit(*app, "system-audio-started", Json(event.apps));
            } else {
                emit(*app, "system-audio-stopped", Json(nullptr));
                LOG_INFO("System audio stopped");
            }
        });
        // The slot is filled only after `start` has returned; if it throws, the slot stays empty
        // and a later command can try again.
        slot->detector = std::move(detector);
        return Json(nullptr);
    });
    registry.bind("stop_system_audio_monitoring", [](CommandArgs& args) -> Result<Json> {
        auto slot = args.managed<SystemAudioDetectorSlot>("detectorState");
        std::unique_ptr<SystemAudioDetector> detector;
        {
            std::lock_guard lock(slot->lock);
            // The move empties the slot, so the status command reports inactive from here on, and
            // of two stop commands at the same time only one gets the detector; the other gets the
            // error below.
            detector = std::move(slot->detector);
        }
        if (!detector) return make_error("System audio monitoring is not active");
        // This waits for the listener thread, so it runs after the slot's lock is released and
        // does not hold up the status command.
        detector->stop();
        return Json(nullptr);
    });
    registry.bind("get_system_audio_monitoring_status", [](CommandArgs& args) -> Result<Json> {
        auto slot = args.managed<SystemAudioDetectorSlot>("detectorState");
        std::lock_guard lock(slot->lock);
        return Json(slot->detector != nullptr);
    });
    registry.bind(
        "list_system_audio_devices_command",
        [](CommandArgs& args) -> Result<Json> {
            auto names =
                audio::SystemAudioCapture::list_system_devices(*audio::shared_audio_platform(args.app()));
            if (!names)
                return make_error(fmt::format("Failed to list system audio devices: {}", names.error()));
            return Json(*names);
        },
        SyncExecution::BlockingPool);
    registry.bind(
        "check_system_audio_permissions_command",
        [](CommandArgs& args) -> Result<Json> {
            // The permission is judged by whether the devices can be listed at all; what the list
            // holds is not looked at.
            return Json(audio::shared_audio_platform(args.app())->list_devices().ok());
        },
        SyncExecution::BlockingPool);
    registry.bind(
        "start_system_audio_capture_command",
        [](CommandArgs& args) -> Result<Json> {
            auto stream = audio::SystemAudioCapture::start_system_audio_capture(
                audio::shared_audio_platform(args.app()), args.app().runtime());
            if (!stream)
                return make_error(fmt::format("Failed to start system audio capture: {}", stream.error()));
            // The command keeps nothing of the capture: releasing the stream ends it.
            return Json("System audio capture started successfully");
        },
        SyncExecution::BlockingPool);
}

}  // namespace tavelo::watch
