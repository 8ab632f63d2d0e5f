/*
 * Fills the command table by handing the same registry to each room's register function in turn.
 * The LLM and scorecard rooms also receive callbacks that read the deployment settings, so those
 * values are looked up when a room calls back and not while the table is being filled. The
 * start-up code runs this before it builds the dispatcher over the registry.
 */
#include "app/register_commands.h"

#include "app/console.h"
#include "app/logging/logging_commands.h"
#include "app/outbound/analytics_commands.h"
#include "app/system_settings.h"
#include "app/utility_commands.h"
#include "audio/audio_commands.h"
#include "calendar/calendar_commands.h"
#include "core/commands/command_registry.h"
#include "database/database_commands.h"
#include "llm/llm_commands.h"
#include "notifications/notification_commands.h"
#include "parakeet_engine/parakeet_commands.h"
#include "platform/deployment_settings.h"
#include "recording/recording_commands.h"
#include "recording/recording_preferences_commands.h"
#include "recording/recording_wrappers.h"
#include "scorecards/scorecard_commands.h"
#include "watch/mic_watcher_commands.h"
#include "watch/system_audio_commands.h"
#include "whisper_engine/parallel/parallel_commands.h"
#include "whisper_engine/whisper_commands.h"

using tavelo::core::CommandRegistry;

namespace tavelo::app {

using platform::deployment_settings;

void register_all_commands(CommandRegistry& registry) {
    register_logging_commands(registry);
    register_utility_commands(registry);
    recording::register_recording_wrappers(registry);
    register_console_commands(registry);
    register_system_settings_commands(registry);
    database::register_database_commands(registry);
    register_outbound_commands(registry);
    audio::register_audio_commands(registry);
    watch::register_mic_watcher_commands(registry);
    watch::register_system_audio_commands(registry);
    recording::register_recording_commands(registry);
    recording::register_recording_preferences_commands(registry);
    // The callback captures nothing, so it stays valid after this function returns. Its deduced
    // return type is a value, which gives the room its own copy of the URL.
    llm::register_llm_commands(registry, [] { return deployment_settings().llm_gateway_url; });
    whisper_engine::register_whisper_engine_commands(registry);
    whisper_engine::register_parallel_commands(registry);
    parakeet_engine::register_parakeet_engine_commands(registry);
    // Address, key and timeout are gathered in one call, so a request's settings come from the
    // same read.
    scorecards::register_scorecard_commands(registry, [] {
        const auto& d = deployment_settings();
        // Here the URL passes through gateway_origin first, whereas the LLM room above gets it as
        // configured. The timeout is stored as a plain number of seconds and gains its chrono type
        // here.
        return scorecards::ScorecardLlmSettings{{llm::gateway_origin(d.llm_gateway_url), d.llm_gateway_key},
                                                std::chrono::seconds(d.llm_request_timeout_seconds)};
    });
    notifications::register_notification_commands(registry);
    calendar::register_calendar_commands(registry);
}

}  // namespace tavelo::app
