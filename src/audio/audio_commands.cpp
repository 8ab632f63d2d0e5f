/*
 * Binds the page's audio commands to the permission, playback and level monitoring code. Handlers
 * that need the platform or the level monitor fetch the shared one through args.app() on each
 * call, so nothing is captured at registration. Failures go back as error results, and commands
 * with nothing to report answer with JSON null.
 */
#include "audio/audio_commands.h"

#include "audio/permissions.h"
#include "audio/platform_slot.h"
#include "audio/playback_monitor.h"
#include "audio/simple_level_monitor.h"
#include "core/commands/command_registry.h"
#include "core/logging/log.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::audio {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::commands";
}  // namespace

void register_audio_commands(CommandRegistry& registry) {
    registry.bind("check_screen_recording_permission_command", [](CommandArgs& args) -> Result<Json> {
        auto platform = shared_audio_platform(args.app());
        return Json(check_screen_recording_permission(*platform));
    });

    registry.bind("request_screen_recording_permission_command", [](CommandArgs&) -> Result<Json> {
        auto requested = request_screen_recording_permission();
        // The error is moved out unchanged, whereas the output query below puts its own prefix
        // before the cause.
        if (!requested) return std::move(requested).take_error();
        return Json(nullptr);
    });

    registry.bind("get_active_audio_output", [](CommandArgs& args) -> Result<Json> {
        auto platform = shared_audio_platform(args.app());
        auto info = get_active_audio_output(*platform);
        if (!info) return make_error(fmt::format("Failed to get audio output info: {}", info.error()));
        return to_json(*info);
    });

    registry.bind("start_audio_level_monitoring", [](CommandArgs& args) -> Result<Json> {
        auto names = args.required<std::vector<std::string>>("deviceNames");
        LOG_INFO("Starting audio level monitoring for devices: {}", names);
        auto platform = shared_audio_platform(args.app());
        // Measuring needs the sound server; say so instead of sending silent levels.
        if (!names.empty()) {
            // The list itself is discarded; only whether it could be read matters. A failure
            // returns before the monitor is touched, and an empty name list skips this query.
            if (auto devices = platform->list_devices(); !devices) return std::move(devices).take_error();
        }
        // The names are moved away here, so the log line and the empty check have to come first.
        shared_level_monitor(args.app())->start_monitoring(args.app(), platform, std::move(names));
        return Json(nullptr);
    });

    registry.bind("stop_audio_level_monitoring", [](CommandArgs& args) -> Result<Json> {
        LOG_INFO("Stopping audio level monitoring");
        // Reaches the monitor by the same call as the start command, with no handle passed between
        // the two.
        shared_level_monitor(args.app())->stop_monitoring();
        return Json(nullptr);
    });
}

}  // namespace tavelo::audio
