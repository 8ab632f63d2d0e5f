/*
 * Connects the microphone watcher to the application: commands start, stop and configure it, and
 * its reports become status updates, events, notifications and the automatic stop of a recording.
 * A report travels from the listener thread through watcher_callback into a task, which runs the
 * activation or deactivation handler. Recording, notifications and stored settings are reached
 * through replaceable hooks, and each hook may be unset. `state->lock` is held exclusively to
 * start or stop the watcher and shared for other access to it.
 */
#include "watch/mic_watcher_commands.h"

#include "audio/platform_slot.h"
#include "core/app_handle.h"
#include "core/commands/command_registry.h"
#include "core/logging/log.h"
#include "core/runtime.h"
#include "util/rfc3339.h"
#include "util/text.h"

#include <fmt/format.h>

#include <array>
#include <mutex>

using tavelo::core::AppHandle;
using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::core::SyncExecution;
using tavelo::util::format_utc_rfc3339;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;
namespace text = tavelo::util::text;

namespace tavelo::watch {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::mic_watcher_commands";

// A function-local static is built on first use, so hooks can be set during start-up whatever the
// order of static initialisation.
std::mutex& hooks_mutex() {
    static std::mutex mutex;
    return mutex;
}
MicWatcherHooks& hooks_slot() {
    static MicWatcherHooks hooks;
    return hooks;
}
// Returns a copy, so hooks run without the mutex held and may themselves replace the hooks. A
// handler already under way keeps using the set it copied.
MicWatcherHooks hooks() {
    std::lock_guard lock(hooks_mutex());
    return hooks_slot();
}

std::string now_text() { return format_utc_rfc3339(std::chrono::system_clock::now()); }

// Application names come from other programs: valid UTF-8 without control characters before they are
// shown (the notification layer escapes markup).
std::string shown_name(std::string_view name) {
    // Repaired first, because the byte loop below relies on valid UTF-8: a byte under 0x80 is then
    // always a whole character, and C2 is always a lead byte followed by 80..BF.
    const std::string valid = text::to_valid_utf8(name);
    std::string out;
    for (std::size_t i = 0; i < valid.size(); ++i) {
        auto byte = static_cast<unsigned char>(valid[i]);
        if (byte < 0x20 || byte == 0x7F) continue;
        // U+0080..U+009F, the C1 controls, are C2 80..C2 9F.
        if (byte == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
            ++i;
            continue;
        }
        out += valid[i];
    }
    return out;
}

std::string debug_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) out += fmt::format("{}{:?}", i ? ", " : "", names[i]);
    return out + "]";
}

// Swallowing the exception lets the handlers carry on, so a failed "mic-activated" does not
// prevent the notification that follows it.
void emit(AppHandle& app, std::string_view name, const Json& payload) {
    try {
        app.emit(name, payload);
    } catch (const std::exception&) {
        // A failed emission is ignored.
    }
}

// `app` is kept as a plain pointer and must outlive the watcher and its tasks. The captured
// `state` owns the watcher that holds this closure, so the state stays alive until the watcher is
// stopped.
MicWatcherCallback watcher_callback(AppHandle& app, std::shared_ptr<MicWatcherState> state) {
    AppHandle* handle = &app;
    return new_mic_watcher_callback([handle, state](const MicWatcherEvent& event) {
        // Each report gets a task of its own; the watcher's thread is never held up.
        handle->runtime().spawn_blocking([handle, state, event] {
            if (event.kind == MicWatcherEvent::Kind::Activated)
                handle_mic_activated(*handle, event.apps, *state);
            else
                handle_mic_deactivated(*handle, *state);
        });
    });
}

// The caller must hold `state->lock` exclusively, which makes the running check and the start one
// step. `enabled` is not consulted, so an explicit start command works even when the settings
// disable the watcher.
void start_locked(AppHandle& app, const std::shared_ptr<MicWatcherState>& state) {
    if (state->watcher.is_running()) {
        LOG_DEBUG("Microphone watcher already running, skipping start");
        return;
    }
    state->watcher.start(audio::shared_audio_platform(app), watcher_callback(app, state));
    LOG_INFO("Microphone watcher started");
}

void start_mic_watcher(AppHandle& app, const std::shared_ptr<MicWatcherState>& state) {
    std::unique_lock lock(state->lock);
    start_locked(app, state);
}

Result<MicWatcherSettings> load_settings() {
    auto h = hooks();
    // Without a hook the defaults apply: enabled, 2000 ms to activate, 5000 ms to deactivate,
    // "Tavelo" ignored.
    if (!h.load_settings) return MicWatcherSettings{};
    return h.load_settings();
}
}  // namespace

void set_mic_watcher_hooks(MicWatcherHooks hooks) {
    std::lock_guard lock(hooks_mutex());
    hooks_slot() = std::move(hooks);
}

std::shared_ptr<MicWatcherState> init_mic_watcher_state() { return std::make_shared<MicWatcherState>(); }

Result<void> start_mic_watcher_internal(AppHandle& app, const std::shared_ptr<MicWatcherState>& state) {
    // Loaded before the lock is taken, so a slow hook does not hold up other commands; on failure
    // the watcher is left as it was.
    auto settings = load_settings();
    if (!settings) return std::move(settings).take_error();
    std::unique_lock lock(state->lock);
    // Stored even when the watcher stays off, so that a later start command uses the saved values
    // and not the defaults.
    state->watcher.set_settings(*settings);
    if (!state->watcher.is_running() && settings->enabled) {
        state->watcher.start(audio::shared_audio_platform(app), watcher_callback(app, state));
        LOG_INFO("Microphone watcher started via internal init");
    }
    return {};
}

void handle_mic_activated(AppHandle& app, std::vector<std::string> apps, MicWatcherState& state) {
    // Cleaned only here, after the ignore list has been applied, so ignored entries are compared
    // with the raw names.
    for (auto& name : apps) name = shown_name(name);
    auto timestamp = now_text();
    LOG_INFO("Microphone activated by: {}", debug_list(apps));
    {
        // A shared lock is enough although the status is written, because update_status takes the
        // status mutex exclusively. It only keeps starts and stops out.
        std::shared_lock lock(state.lock);
        state.watcher.update_status(true, apps);
    }
    auto h = hooks();
    // The status above is already updated, but during a recording neither event nor notification
    // goes out. An unset hook counts as not recording.
    if (h.is_recording && h.is_recording()) {
        LOG_INFO("Already recording, ignoring mic activation");
        return;
    }
    emit(app, "mic-activated", Json{{"apps", apps}, {"timestamp", timestamp}});

    std::string body = "Click to start recording";
    if (!apps.empty()) {
        // For "Zoom" and "Slack" the body reads "Zoom, Slack detected. Click to start recording";
        // with no names the plain sentence stays.
        std::string joined;
        for (std::size_t i = 0; i < apps.size(); ++i) joined += (i ? ", " : "") + apps[i];
        body = fmt::format("{} detected. Click to start recording", joined);
    }
    if (h.show_notification) {
        auto shown = h.show_notification(app, "Tavelo detected a meeting", body);
        if (!shown)
            LOG_ERROR("Failed to show notification: {}", shown.error());
        else
            LOG_INFO("Showed meeting detected notification");
    }
    // Sent even when the notification failed or has no hook, so the prompt does not depend on it.
    emit(app, "mic-activation-prompt", Json{{"apps", apps}, {"timestamp", now_text()}});
}

void handle_mic_deactivated(AppHandle& app, MicWatcherState& state) {
    auto timestamp = now_text();
    LOG_INFO("Microphone deactivated");
    {
        std::shared_lock lock(state.lock);
        state.watcher.update_status(false, {});
    }
    // Unlike the activation event, this one is sent during a recording too, before the automatic
    // stop is tried.
    emit(app, "mic-deactivated", Json{{"timestamp", timestamp}});
    auto h = hooks();
    // Whatever recording is running gets stopped; how it was started is not considered.
    if (!h.is_recording || !h.is_recording()) return;

    LOG_INFO("Auto-stopping recording due to mic deactivation");
    std::optional<std::string> name;
    // Asked for while the recording is still running, since the name is needed after the stop.
    if (h.recording_meeting_name) name = h.recording_meeting_name(app);
    const std::string meeting_name = name && !name->empty() ? *name : "Unknown Meeting";
    // An unset hook is turned into an error, so it takes the failure path below and no
    // "auto-recording-stopped" event claims a stop.
    auto stopped =
        h.stop_recording ? h.stop_recording(app) : Result<void>(make_error("recording is not available"));
    if (!stopped) {
        LOG_ERROR("Failed to auto-stop recording: {}", stopped.error());
        return;
    }
    LOG_INFO("Auto-stopped recording: {}", meeting_name);
    emit(app, "auto-recording-stopped",
         Json{{"meeting_name", meeting_name}, {"trigger", "mic_deactivation"}, {"apps", Json::array()}});
    if (h.show_notification)
        (void)h.show_notification(app, "Meeting Ended", fmt::format("Recording saved: {}", meeting_name));
}

// The keys match those the decoder at the end requires, so a page can send back an object it
// received, provided both debounces are within the limit.
Json to_json(const MicWatcherSettings& s) {
    Json out = Json::object();
    out["enabled"] = s.enabled;
    out["debounce_activate_ms"] = s.debounce_activate_ms;
    out["debounce_deactivate_ms"] = s.debounce_deactivate_ms;
    out["ignored_apps"] = s.ignored_apps;
    return out;
}

Json to_json(const MicWatcherStatus& s) {
    Json out = Json::object();
    out["is_running"] = s.is_running;
    out["is_mic_active"] = s.is_mic_active;
    out["active_apps"] = s.active_apps;
    // Null until the first activation has been recorded.
    out["last_activation"] = s.last_activation ? Json(*s.last_activation) : Json(nullptr);
    return out;
}

void register_mic_watcher_commands(CommandRegistry& registry) {
    registry.bind("start_mic_watcher", [](CommandArgs& args) -> Result<Json> {
        start_mic_watcher(args.app(), args.managed<MicWatcherState>("micWatcherState"));
        return Json(nullptr);
    });
    registry.bind("stop_mic_watcher", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<MicWatcherState>("micWatcherState");
        // Held until the listener thread has ended, so no start or status request can come in
        // between.
        std::unique_lock lock(state->lock);
        if (state->watcher.is_running()) {
            state->watcher.stop();
            LOG_INFO("Microphone watcher stopped");
        } else {
            LOG_DEBUG("Microphone watcher not running, skipping stop");
        }
        return Json(nullptr);
    });
    registry.bind("get_mic_watcher_status", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<MicWatcherState>("micWatcherState");
        std::shared_lock lock(state->lock);
        return to_json(state->watcher.status());
    });
    registry.bind(
        "get_mic_watcher_settings",
        [](CommandArgs&) -> Result<Json> {
            // Read through the hook and not from the watcher, so the answer is the saved settings,
            // which a running listener may not be using yet.
            auto settings = load_settings();
            if (!settings) return std::move(settings).take_error();
            return to_json(*settings);
        },
        SyncExecution::BlockingPool);
    registry.bind(
        "set_mic_watcher_settings",
        [](CommandArgs& args) -> Result<Json> {
            auto settings = args.required<MicWatcherSettings>("settings");
            auto state = args.managed<MicWatcherState>("micWatcherState");
            auto h = hooks();
            // Saved before anything else changes: if saving fails, the watcher keeps its old
            // settings and its running state.
            if (h.save_settings) {
                if (auto saved = h.save_settings(settings); !saved) return std::move(saved).take_error();
            }
            bool running = false;
            {
                // The lock ends with this block because start_mic_watcher and the stop branch take
                // it exclusively, and holding the shared lock meanwhile would deadlock. Another
                // command may slip in between, which is harmless: start_locked checks again, and
                // stopping an idle watcher does nothing.
                std::shared_lock lock(state->lock);
                state->watcher.set_settings(settings);
                running = state->watcher.is_running();
            }
            // When the watcher is running and stays enabled, neither branch applies: the new
            // debounces and ignored names wait for the next start.
            if (!running && settings.enabled) {
                start_mic_watcher(args.app(), state);
            } else if (running && !settings.enabled) {
                std::unique_lock lock(state->lock);
                state->watcher.stop();
                LOG_INFO("Microphone watcher stopped due to settings change");
            }
            LOG_INFO("Microphone watcher settings saved to disk");
            return Json(nullptr);
        },
        SyncExecution::BlockingPool);
}

}  // namespace tavelo::watch

namespace tavelo::core {

// Accepts an object with all four keys or an array in the order of `kKeys`, such as [true, 2000,
// 5000, ["Tavelo"]]. Extra object keys are ignored. Fields are decoded in that order and the first
// failure is returned, so no partly filled settings get out.
Result<watch::MicWatcherSettings> ArgDecoder<watch::MicWatcherSettings>::decode(const Json& v) {
    static constexpr std::array<const char*, 4> kKeys = {"enabled", "debounce_activate_ms",
                                                         "debounce_deactivate_ms", "ignored_apps"};
    // Points into `v` without copying; the order of `kKeys` fixes which index each field below
    // reads.
    std::array<const Json*, 4> values{};
    if (v.is_array()) {
        if (v.size() != 4)
            return make_error(fmt::format(
                "invalid length {}, expected struct MicWatcherSettings with 4 elements", v.size()));
        for (std::size_t i = 0; i < 4; ++i) values[i] = &v[i];
    } else if (v.is_object()) {
        for (std::size_t i = 0; i < 4; ++i) {
            auto it = v.find(kKeys[i]);
            if (it == v.end()) return make_error(fmt::format("missing field `{}`", kKeys[i]));
            values[i] = &*it;
        }
    } else {
        return make_error(invalid_type(v, "struct MicWatcherSettings"));
    }
    watch::MicWatcherSettings out;
    auto enabled = ArgDecoder<bool>::decode(*values[0]);
    if (!enabled) return std::move(enabled).take_error();
    // 3'600'000 passes and 3'600'001 is refused, whereas MicrophoneWatcher::start silently cuts
    // values that did not come through here. A decoding error is passed on as it is.
    auto debounce = [&](const Json& value) -> Result<std::uint64_t> {
        auto ms = ArgDecoder<std::uint64_t>::decode(value);
        if (ms && *ms > watch::kMaxDebounceMs)
            return make_error(fmt::format("invalid value: integer `{}`, expected at most {} ms", *ms,
                                          watch::kMaxDebounceMs));
        return ms;
    };
    auto activate = debounce(*values[1]);
    if (!activate) return std::move(activate).take_error();
    auto deactivate = debounce(*values[2]);
    if (!deactivate) return std::move(deactivate).take_error();
    auto ignored = ArgDecoder<std::vector<std::string>>::decode(*values[3]);
    if (!ignored) return std::move(ignored).take_error();
    out.enabled = *enabled;
    out.debounce_activate_ms = *activate;
    out.debounce_deactivate_ms = *deactivate;
    out.ignored_apps = std::move(ignored).value();
    return out;
}

}  // namespace tavelo::core
