/*
 * Starts a recording, with devices the page chose or with the default ones, and shapes the
 * payloads that tell the pages about errors. Both entry points take a StartClaim, check the
 * recording flag, build an environment and a manager with its listeners, and then meet in
 * start_with. That opens the capture, checks the model, starts the manager, waits briefly for
 * audio and hands over to publish, which fills the shared slots, sets the flag and tells the
 * pages. Until publish runs, the manager belongs to the start alone, so a failed start leaves the
 * slots as they were.
 */
#include "recording/recording_start.h"

#include "audio/device_fallback.h"
#include "core/app_handle.h"
#include "core/logging/log.h"
#include "recording/device_return_events.h"
#include "recording/lane_events.h"
#include "recording/recording_hooks.h"
#include "recording/recording_meeting.h"
#include "recording/recording_slots.h"
#include "recording/staged_stop.h"

#include <chrono>
#include <ctime>

using tavelo::core::AppHandle;
using tavelo::util::Error;
using tavelo::util::ErrorKind;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::recording {

namespace configuration = audio::configuration;
namespace recording_saver = meeting_files::recording_saver;
namespace recording_state = audio::recording_state;
using audio::AudioDevice;
using audio::AudioError;
using audio::AudioPlatform;
using audio::get_safe_recording_devices_macos;
using audio::RecordingState;
using audio::SharedAudioDevice;
using speech_pipeline::SpeechSegmentReceiver;

namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::recording_commands";

struct ErrorTexts {
    AudioError error;
    const char* code;
    const char* i18n_key;
    const char* fallback;
};

// Searched by recording_error_payload. An error without a row here would reach the pages with no
// code, key or fallback text, so a new AudioError needs its own row.
constexpr ErrorTexts kErrorTexts[] = {
    {AudioError::DeviceDisconnected, "DEVICE_DISCONNECTED", "errors.deviceDisconnected",
     "Audio device was disconnected"},
    {AudioError::StreamFailed, "STREAM_FAILED", "errors.streamFailed", "Audio stream encountered an error"},
    {AudioError::ProcessingFailed, "PROCESSING_FAILED", "errors.processingFailed", "Audio processing failed"},
    {AudioError::TranscriptionFailed, "TRANSCRIPTION_FAILED", "errors.transcriptionFailed",
     "Speech transcription failed"},
    {AudioError::ChannelClosed, "CHANNEL_CLOSED", "errors.channelClosed",
     "Audio channel was closed unexpectedly"},
    {AudioError::InitializationFailed, "INITIALIZATION_FAILED", "errors.initializationFailed",
     "Failed to initialize audio system"},
    {AudioError::ConfigurationError, "CONFIGURATION_ERROR", "errors.configurationError",
     "Audio configuration error"},
    {AudioError::PermissionDenied, "PERMISSION_DENIED", "errors.permissionDenied",
     "Microphone permission denied"},
    {AudioError::BufferOverflow, "BUFFER_OVERFLOW", "errors.bufferOverflow", "Audio buffer overflow"},
    {AudioError::SampleRateUnsupported, "SAMPLE_RATE_UNSUPPORTED", "errors.sampleRateUnsupported",
     "Audio sample rate not supported"},
};

// Compared with the state's error count in the error callback: from this count on, the recording
// is ended even if the state still says it is recording.
constexpr std::uint32_t kTotalErrorLimit = 15;
// How long a start waits for the capture's first block: a headset or a sound server may take a moment
// to deliver, and the page shows the recording as started only once it does.
constexpr std::chrono::milliseconds kFirstBlockWait{2500};

std::string show(const std::optional<std::string>& value) {
    return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}

// Meeting names reach the log in full only at debug level.
std::string show_name(const std::optional<std::string>& value) {
    LOG_DEBUG("Meeting name: {}", show(value));
    // The size is in bytes, not letters: "Café" in UTF-8 is logged as Some(<5 bytes>).
    return value ? fmt::format("Some(<{} bytes>)", value->size()) : std::string("None");
}

// The error policy stopped the state (non-recoverable, tenth recoverable, fifteenth of any kind): end the
// recording through the staged stop, so what was recorded is saved. Runs under the state's callback lock,
// so the stop is handed to a task.
void install_error_callback(AppHandle& app, RecordingManager& manager) {
    manager.saver().set_write_failure_reporter(
        [&app](const Error& failure) { app.emit("recording-error", write_failure_payload(failure)); });
    // The state holds this callback, so a shared pointer captured in it would make the state keep
    // itself alive.
    std::weak_ptr<RecordingState> weak_state = manager.state();
    // Lets one recording ask for its stop once, however many errors follow. It is held through a
    // shared pointer because an atomic cannot be copied, while the callback can; copies of the
    // callback then share the same flag.
    auto stop_requested = std::make_shared<std::atomic<bool>>(false);
    manager.state()->set_error_callback(
        [&app, weak_state, stop_requested](const AudioError& error,
                                           std::optional<recording_state::DeviceType> lane) {
            Json payload = recording_error_payload(error);
            // Which stream failed ("Microphone" / "System"), so the page can say which one.
            payload["deviceType"] =
                lane ? Json(std::string(recording_state::device_type_name(*lane))) : Json(nullptr);
            app.emit("recording-error", payload);
            auto state = weak_state.lock();
            if (!state) return;
            const bool stopped_by_policy = !state->is_recording() || state->error_count() >= kTotalErrorLimit;
            // The order of the two tests matters: `exchange` runs only when the policy has stopped
            // the recording, so an ordinary error does not use up the one request. With a count of
            // 14 and the state still recording the callback returns here; at 15 it goes on to the
            // stop; a later error finds the flag already set and returns.
            if (!stopped_by_policy || stop_requested->exchange(true)) return;
            app.runtime().spawn([&app, weak_state] {
                auto state = weak_state.lock();
                if (!state) return;
                {
                    auto& slot = recording_manager_slot();
                    std::lock_guard lock(slot.mutex);
                    // By the time the task runs, this recording may have ended and another may sit
                    // in the slot, which must not be stopped for the old one's errors. The block
                    // ends the lock before stop_recording is called, since a stop that needs the
                    // slot would otherwise block on it.
                    if (!slot.manager || slot.manager->state() != state) return;
                }
                LOG_ERROR("Audio errors stopped the recording; stopping it");
                if (auto stopped = stop_recording(app); !stopped)
                    LOG_ERROR("Failed to stop recording: {}", stopped.error());
            });
        });
}

// Meant to be called with the StartClaim held. publish sets the flag before the running start
// gives up its claim, so whoever claims next already sees that recording here.
Result<void> check_not_recording() {
    const bool recording = is_recording_flag().load();
    LOG_INFO("🔍 IS_RECORDING state check: {}", recording);
    if (recording) return make_error("Recording already in progress");
    return {};
}

// Reports a missing model twice: as an event for the pages and as the error returned to the
// caller. The text is the same in both; in the returned error the kind becomes NotReady unless the
// runtime itself could not be loaded.
Result<void> validate_model(AppHandle& app, const RecordingHooks& hooks) {
    LOG_INFO("🔍 Validating transcription model availability before starting recording...");
    auto ready = hooks.validate_transcription_model_ready(app);
    if (!ready) {
        LOG_ERROR("Model validation failed: {}", ready.error());
        app.emit("transcription-error", transcription_not_ready_payload(ready.error(), ready.error_kind()));
        // A runtime that cannot be loaded stays itself; anything else means no usable model.
        if (ready.error_kind() == ErrorKind::RuntimeUnavailable) return ready;
        return make_error(ErrorKind::NotReady, ready.error());
    }
    LOG_INFO("✅ Transcription model validation passed");
    return {};
}

RecordingEnvironment make_environment(AppHandle& app, const RecordingHooks& hooks) {
    RecordingEnvironment environment;
    environment.platform = hooks.platform(app);
    // Kept as a pointer, and the callbacks hold the app by reference, so the app has to outlive
    // the managers built from this environment.
    environment.runtime = &app.runtime();
    environment.saver_options = hooks.saver_options();
    environment.segmenter_factory = hooks.segmenter_factory;
    environment.monitor_timing = hooks.monitor_timing;
    return environment;
}

// What `recording-started` says of the devices.
struct StartedTexts {
    std::string microphone;
    std::string system;
    const char* message;
};

Json started_payload(const StartedTexts& texts, double recording_time) {
    Json payload = Json::object();
    payload["devices"] = Json::array({texts.microphone, texts.system});
    payload["message"] = texts.message;
    // The capture ran while the start got ready: the page's timer starts where the recording stands.
    payload["recording_time"] = recording_time;
    payload["workers"] = 3;
    return payload;
}

// Steps shared by both paths once the manager has started: publish, transcribe, listen, announce.
void publish(AppHandle& app, const RecordingHooks& hooks, std::unique_ptr<RecordingManager> manager,
             SpeechSegmentReceiver segments, const StartedTexts& texts, bool devices_path) {
    // Fetched while the manager is still owned here. After the move below it belongs to the slot
    // and may be reached only under the slot's lock.
    auto saver = manager->shared_saver();
    auto state = manager->state();
    if (devices_path) LOG_INFO("Storing recording manager in global state");
    std::unique_ptr<RecordingManager> replaced;
    {
        auto& slot = recording_manager_slot();
        std::lock_guard lock(slot.mutex);
        // The former manager is moved out under the lock but destroyed after it, so whatever its
        // destructor has to wait for does not hold up others who need the slot.
        replaced = std::exchange(slot.manager, std::move(manager));
        // A default output that changed while the start got ready found no recording to move.
        slot.manager->look_at_default_output();
    }
    replaced.reset();

    LOG_INFO("🔍 Setting IS_RECORDING to true and resetting SPEECH_DETECTED_EMITTED");
    // Set after the slot is filled, so code that sees the flag turn true does not find the slot
    // still waiting for this start's manager.
    is_recording_flag().store(true);
    hooks.reset_speech_detected();

    if (devices_path) LOG_INFO("Starting transcription task");
    // The sink holds the saver itself, so segments transcribed while the stop drains the queue still reach
    // `transcripts.json`.
    auto task = hooks.start_transcription_task(
        app, std::move(segments),
        [saver = std::move(saver)](recording_saver::SavedTranscriptSegment segment) {
            saver->add_transcript_segment(std::move(segment));
        });
    {
        auto& slot = transcription_task_slot();
        std::lock_guard lock(slot.mutex);
        slot.task = std::move(task);
    }
    // Announced last: when a page reacts to the event, the manager, the flag and the transcription
    // task are already in place.
    app.emit("recording-started",
             started_payload(texts, state->get_active_recording_duration().value_or(0.0)));
    notify_recording_changed(app);
}

// `which` serves the error text alone, as in "Invalid microphone device 'X': ...". The direction
// of the device comes from parsing the name, not from this argument.
Result<SharedAudioDevice> parse_device(const std::string& name, const char* which) {
    auto device = AudioDevice::from_name(name);
    if (!device) return make_error(fmt::format("Invalid {} device '{}': {}", which, name, device.error()));
    return std::make_shared<const AudioDevice>(std::move(device).value());
}

// Three outcomes are kept apart: a failed query passes on its own error and kind, so the caller
// can still recognise a missing sound server; a query that finds nothing gives NoDevice; a device
// whose name cannot be read gives an error without a special kind.
Result<std::string> default_device_name(AudioPlatform& platform, bool input) {
    auto device = input ? platform.default_input_device() : platform.default_output_device();
    if (!device) return std::move(device).take_error();
    if (!*device)
        return make_error(ErrorKind::NoDevice,
                          input ? "No default input device found" : "No default output device found");
    if (!(*device)->name) return make_error("Failed to read the device name");
    return *(*device)->name;
}

// In a successful result `microphone` is set, because both functions that build this fail without
// one. `system` may be null, and is then handed to the capture as null.
struct StartDevices {
    SharedAudioDevice microphone;
    SharedAudioDevice system;
    bool system_named = false;  // chosen by the page: it stays, the default's lane follows
};

// The page's choices, or the default devices for those it left out.
Result<StartDevices> chosen_devices(AudioPlatform& platform,
                                    const std::optional<std::string>& mic_device_name,
                                    const std::optional<std::string>& system_device_name) {
    StartDevices devices;
    if (mic_device_name) {
        auto parsed = parse_device(*mic_device_name, "microphone");
        if (!parsed) return std::move(parsed).take_error();
        devices.microphone = std::move(parsed).value();
    } else {
        auto name = default_device_name(platform, true);
        if (!name) {
            LOG_ERROR("❌ No default microphone available: {}", name.error());
            // No sound server is no microphone too, but its remedy is another.
            const auto kind = name.error_kind() == ErrorKind::NoSoundServer ? ErrorKind::NoSoundServer
                                                                            : ErrorKind::NoDevice;
            return make_error(
                kind,
                fmt::format("No microphone available: {}. Recording requires a microphone.", name.error()));
        }
        LOG_INFO("🎤 No microphone specified, using default: '{}'", *name);
        devices.microphone =
            std::make_shared<const AudioDevice>(AudioDevice{*name, configuration::DeviceDirection::Input});
    }
    if (system_device_name) {
        auto parsed = parse_device(*system_device_name, "system");
        if (!parsed) return std::move(parsed).take_error();
        devices.system = std::move(parsed).value();
        devices.system_named = true;
    } else if (auto name = default_device_name(platform, false); !name) {
        // Unlike a missing microphone this does not fail the start: `system` stays null and the
        // choice goes on. A system device that the page named but that cannot be parsed does fail
        // it, above.
        LOG_WARN("⚠️ No default system audio available: {}", name.error());
    } else {
        LOG_INFO("🔊 No system device specified, using default: '{}'", *name);
        devices.system =
            std::make_shared<const AudioDevice>(AudioDevice{*name, configuration::DeviceDirection::Output});
    }
    return devices;
}

// The default path's counterpart to chosen_devices, with the same rule: no microphone is an error,
// no system device is left null.
Result<StartDevices> safe_default_devices(AudioPlatform& platform) {
    LOG_INFO("🎙️ Starting recording with smart device selection (Bluetooth override enabled)");
    auto pair = get_safe_recording_devices_macos(platform);
    if (!pair)
        return make_error(pair.error_kind(), fmt::format("Failed to start recording: {}", pair.error()));
    if (!pair->microphone)
        return make_error(ErrorKind::NoDevice,
                          "Failed to start recording: ❌ No microphone device available for recording");
    // The third member keeps its default of false, since nobody named these devices; the system
    // lane may therefore follow the default output.
    StartDevices devices{std::make_shared<const AudioDevice>(*pair->microphone), nullptr};
    if (pair->system) devices.system = std::make_shared<const AudioDevice>(*pair->system);
    return devices;
}

// Both paths once the devices are known. The capture opens first and keeps what it hears while the model
// loads and the saver, the detector and the pipeline get ready, so the words said as the start was pressed
// are in the recording; the start ends once the capture delivers. A missing model is still the first thing
// a refused start names, before its devices.
Result<void> start_with(AppHandle& app, const RecordingHooks& hooks,
                        std::unique_ptr<RecordingManager> manager, const Result<StartDevices>& devices,
                        const StartedTexts& texts, bool devices_path) {
    // Failures are gathered first and named in a fixed order: model, devices, capture. With
    // neither a model nor a microphone, for example, the caller gets NotReady and not NoDevice. If
    // `devices` failed, nothing was opened and `opened` is still a plain success, so `devices`
    // must be tested before it. Each early return destroys the manager, which is still owned here.
    Result<void> opened;
    if (devices) opened = manager->open_capture(devices->microphone, devices->system, devices->system_named);
    if (auto ready = validate_model(app, hooks); !ready) return ready;
    if (!devices) return make_error(devices.error_kind(), devices.error());
    if (!opened) {
        // A device that cannot be opened is one to choose again, unless the sound server is the cause.
        const auto kind =
            opened.error_kind() == ErrorKind::NoSoundServer ? ErrorKind::NoSoundServer : ErrorKind::NoDevice;
        return make_error(kind, fmt::format("Failed to start recording: {}", opened.error()));
    }
    // Comes after the model check, so a start refused for want of a model never gets as far as
    // starting the manager, though its capture was already open.
    auto segments = manager->start_recording();
    if (!segments)
        return make_error(segments.error_kind(),
                          fmt::format("Failed to start recording: {}", segments.error()));
    if (auto folder = manager->saver().meeting_folder()) note_recorded_folder(*folder);
    // Waited for before publish, so no slot lock is held meanwhile. The StartClaim is held,
    // though, so a stop waiting for this start to end may wait up to 2500 ms longer here.
    if (!manager->state()->wait_for_first_block(kFirstBlockWait))
        LOG_WARN("⚠️ No audio arrived within {} ms of opening the capture; the recording starts anyway",
                 kFirstBlockWait.count());
    publish(app, hooks, std::move(manager), std::move(segments).value(), texts, devices_path);
    return {};
}

// Builds the manager with its name, id and listeners in place before start_with opens the capture,
// so an error or device change during the opening already has someone to hear it. An empty name
// given by the caller is kept; the default replaces only an absent one.
std::unique_ptr<RecordingManager> named_manager(AppHandle& app, RecordingEnvironment environment,
                                                const std::optional<std::string>& meeting_name) {
    auto manager = std::make_unique<RecordingManager>(std::move(environment));
    manager->saver().set_meeting_name(meeting_name ? *meeting_name : default_meeting_name());
    manager->saver().set_meeting_id(start_meeting_id());
    install_error_callback(app, *manager);
    install_device_return_listener(app, *manager);
    install_output_follow_listener(app, *manager);
    install_lane_quiet_listener(app, *manager);
    return manager;
}

}  // namespace

// Fills the code, text and key from the matching row of the table. `isRecoverable` is set apart
// from it, so it is present even when no row matches.
Json recording_error_payload(AudioError error) {
    Json payload = Json::object();
    for (const auto& texts : kErrorTexts) {
        if (texts.error != error) continue;
        payload["errorCode"] = texts.code;
        payload["fallbackMessage"] = texts.fallback;
        payload["i18nKey"] = texts.i18n_key;
    }
    payload["isRecoverable"] = is_recoverable(error);
    return payload;
}

Json write_failure_payload(const Error& failure) {
    Json payload = Json::object();
    payload["errorCode"] = "SAVE_FAILED";
    payload["fallbackMessage"] = "The recording could not be written to disk: " + failure.message;
    // Only this key depends on the kind of failure. A full disk and a failed encoder share the
    // code SAVE_FAILED, so a page that must tell them apart has to look at the key.
    payload["i18nKey"] =
        failure.kind == ErrorKind::DiskFull ? "models.downloadDiskFull" : "errors.saveFailed";
    payload["isRecoverable"] = true;
    return payload;
}

Json transcription_not_ready_payload(const std::string& error, ErrorKind kind) {
    // A runtime that cannot be loaded is no matter of model choice: no setup dialog, its own words.
    const bool runtime = kind == ErrorKind::RuntimeUnavailable;
    Json payload = Json::object();
    // `errorCode` is the same in both cases, so `actionable` and `i18nKey` are what tell the page
    // whether choosing a model can help: true for a missing model, false for a runtime that cannot
    // be loaded.
    payload["actionable"] = !runtime;
    payload["error"] = error;
    payload["errorCode"] = "TRANSCRIPTION_MODEL_NOT_READY";
    payload["fallbackMessage"] = "Recording cannot start: " + error;
    payload["i18nKey"] = runtime ? "errors.speechRuntimeUnavailable" : "errors.transcriptionInitFailed";
    return payload;
}

std::string default_meeting_name() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The variant that writes into the caller's own struct; plain localtime shares one static
    // result between threads.
    localtime_r(&now, &local);
    // The date and time take 19 characters and a closing null, which fits in 32. strftime leaves
    // the content undefined when it does not fit, so a longer format needs a larger buffer.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
    return fmt::format("Meeting {}", text);
}

Result<void> start_recording_with_devices_and_meeting(AppHandle& app,
                                                      std::optional<std::string> mic_device_name,
                                                      std::optional<std::string> system_device_name,
                                                      std::optional<std::string> meeting_name) {
    LOG_INFO("Starting recording with specific devices: mic={}, system={}, meeting={}", show(mic_device_name),
             show(system_device_name), show_name(meeting_name));
    // A copy, so this start works with one set of hooks from beginning to end.
    const auto hooks = recording_hooks();
    // Runs before the claim is taken, so while it runs this call does not yet count as a start in
    // progress and another start may claim first.
    if (hooks.before_start_claim) hooks.before_start_claim(app);
    // Held to the end of the function, thus past publish: there is no moment at which the start
    // has ended but the recording flag is not yet set.
    StartClaim claim;
    if (!claim.claimed()) return make_error(claim.refusal());
    if (auto idle = check_not_recording(); !idle) return idle;
    auto environment = make_environment(app, hooks);
    // A failure is not returned here but passed on, because start_with has to name a missing model
    // before missing devices. It must also come before the environment is moved into the manager,
    // as it uses its platform.
    auto devices = chosen_devices(*environment.platform, mic_device_name, system_device_name);

    LOG_INFO("🚀 Starting async recording initialization with custom devices");
    auto manager = named_manager(app, std::move(environment), meeting_name);
    LOG_INFO("Starting recording with resolved devices");
    // The event shows the names as the page sent them, not the resolved defaults: with a
    // microphone "X" and no system device it lists "X" and "Default System Audio".
    auto started = start_with(
        app, hooks, std::move(manager), devices,
        {mic_device_name.value_or("Default Microphone"), system_device_name.value_or("Default System Audio"),
         "Recording started with custom devices and parallel processing"},
        true);
    if (started) LOG_INFO("✅ Recording started with custom devices using async-first approach");
    return started;
}

// Same order of hook, claim and flag check as the devices path; the two differ in how the devices
// are picked and in their texts.
Result<void> start_recording_with_meeting_name(AppHandle& app, std::optional<std::string> meeting_name) {
    LOG_INFO("Starting recording with default devices, meeting: {}", show_name(meeting_name));
    const auto hooks = recording_hooks();
    if (hooks.before_start_claim) hooks.before_start_claim(app);
    StartClaim claim;
    if (!claim.claimed()) return make_error(claim.refusal());
    if (auto idle = check_not_recording(); !idle) return idle;

    LOG_INFO("🚀 Starting async recording initialization");
    auto environment = make_environment(app, hooks);
    // Taken out now because the environment is moved into the manager on the next line, while the
    // platform is still needed to pick the devices.
    auto platform = environment.platform;
    auto manager = named_manager(app, std::move(environment), meeting_name);
    auto started = start_with(app, hooks, std::move(manager), safe_default_devices(*platform),
                              {"Default Microphone", "Default System Audio",
                               "Recording started successfully with parallel processing"},
                              false);
    if (started) LOG_INFO("✅ Recording started successfully with async-first approach");
    return started;
}

}  // namespace tavelo::recording
