/*
 * Sends usage events through one client that can be switched on and off while the program runs.
 * init_analytics sets up the sending service once, then puts a client in the slot; setting the id
 * or tracking a meeting takes that client from the slot and fails when it is empty. capture_event
 * turns the properties into text and queues the event. g_slot_mutex guards the slot, and each
 * client guards its distinct id with a lock of its own.
 */
#include "app/outbound/analytics.h"

#include "app/outbound/analytics_service.h"
#include "core/logging/log.h"
#include "platform/deployment_settings.h"
#include "util/rfc3339.h"

#include <fmt/format.h>

#include <mutex>

using tavelo::util::format_utc_rfc3339;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;

namespace tavelo::app::analytics {

using platform::deployment_settings;
using platform::DeploymentSettings;

namespace {

constexpr std::string_view kLogTarget = "app_lib::analytics";
constexpr const char* kAppVersion = "1.1.1";
constexpr const char* kNotInitialized = "Analytics client not initialized";
constexpr std::size_t kLoggedIdChars = 20;

// The process-wide slot: empty while analytics is off.
std::mutex g_slot_mutex;
std::shared_ptr<AnalyticsClient> ANALYTICS_CLIENT;

// The service client is set up once per process and lives for it.
std::once_flag POSTHOG_INITIALIZED;
// Stays null when the key or host is empty, and a later init_analytics does not try again, as the
// set-up runs once; capture_event checks for this.
outbound::AnalyticsService* g_service = nullptr;

void set_up_service() {
    const DeploymentSettings& settings = deployment_settings();
    if (settings.posthog_key.empty() || settings.posthog_host.empty()) {
        LOG_WARN("PostHog project key not configured; analytics events will be dropped");
    } else {
        g_service = new outbound::AnalyticsService({settings.posthog_host, settings.posthog_key});
    }
    LOG_INFO("PostHog analytics initialized (EU endpoint)");
}

std::shared_ptr<AnalyticsClient> current_client() {
    std::lock_guard lock(g_slot_mutex);
    // Returns a copy of the pointer, so the slot is locked only briefly and the client stays alive
    // for the caller even if analytics is disabled meanwhile.
    return ANALYTICS_CLIENT;
}

// The first `count` characters of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t count) {
    // Bytes of the form 10xxxxxx continue a character, so the inner loop takes them along with its
    // first byte: for "añb" and a count of 2, i goes 1, 2, 3 and three bytes are returned.
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
}

}  // namespace

std::string property_text(const Json& value) {
    // A string is returned bare because dump would put quotes round it; other values become their
    // JSON text, 12 as "12" and true as "true".
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

std::string rfc3339_utc_now() { return format_utc_rfc3339(std::chrono::system_clock::now()); }

void AnalyticsClient::set_distinct_id(std::string id) {
    std::unique_lock lock(distinct_id_mutex_);
    distinct_id_ = std::move(id);
}

std::optional<std::string> AnalyticsClient::distinct_id() const {
    std::shared_lock lock(distinct_id_mutex_);
    return distinct_id_;
}

void AnalyticsClient::capture_event(std::string_view event, const std::string& distinct_id,
                                    const Json& properties) const {
    if (!enabled_) return;
    Json props = Json::object();
    if (properties.is_object())
        for (const auto& [key, value] : properties.items()) props[key] = property_text(value);
    // Set after the caller's properties, so app_version and timestamp replace any of the same
    // name; the timestamp is the same text here and at the top level of the event.
    props["app_version"] = kAppVersion;
    std::string timestamp = rfc3339_utc_now();
    props["timestamp"] = timestamp;
    if (!g_service) return;  // no usable project key: dropped without error
    g_service->enqueue(Json{{"event", event},
                            {"distinct_id", distinct_id},
                            {"properties", std::move(props)},
                            {"timestamp", std::move(timestamp)}});
}

void AnalyticsClient::track_meeting_ended(const MeetingEndedFigures& f) const {
    std::string id = distinct_id().value_or("anonymous");
    Json props{{"transcription_provider", f.transcription_provider},
               {"transcription_model", f.transcription_model},
               {"summary_provider", f.summary_provider},
               {"summary_model", f.summary_model}};
    // An unknown total is left out rather than sent as zero or null.
    if (f.total_duration_seconds) props["total_duration_seconds"] = *f.total_duration_seconds;
    props["active_duration_seconds"] = f.active_duration_seconds;
    props["pause_duration_seconds"] = f.pause_duration_seconds;
    props["microphone_device_type"] = f.microphone_device_type;
    props["system_audio_device_type"] = f.system_audio_device_type;
    props["chunks_processed"] = f.chunks_processed;
    props["transcript_segments_count"] = f.transcript_segments_count;
    props["had_fatal_error"] = f.had_fatal_error;
    capture_event("meeting_ended", id, props);
}

void init_analytics() {
    std::call_once(POSTHOG_INITIALIZED, set_up_service);
    auto client = std::make_shared<AnalyticsClient>(true);
    std::shared_ptr<AnalyticsClient> old;
    {
        std::lock_guard lock(g_slot_mutex);
        // The former client is moved out under the lock but released only after it, when old goes
        // out of scope at the end of the function.
        old = std::exchange(ANALYTICS_CLIENT, std::move(client));
    }
}

void disable_analytics() {
    // Declared before the lock guard, so it is destroyed after it: the slot's client is let go
    // with the mutex already free.
    std::shared_ptr<AnalyticsClient> old;
    std::lock_guard lock(g_slot_mutex);
    old = std::move(ANALYTICS_CLIENT);
    ANALYTICS_CLIENT.reset();
}

bool is_analytics_enabled() {
    std::lock_guard lock(g_slot_mutex);
    return ANALYTICS_CLIENT && ANALYTICS_CLIENT->enabled();
}

Result<void> set_analytics_distinct_id(std::string distinct_id) {
    auto client = current_client();
    if (!client) return make_error(kNotInitialized);
    // Taken before the id is moved away; the log gets at most its first 20 characters.
    std::string shown = first_chars(distinct_id, kLoggedIdChars);
    client->set_distinct_id(std::move(distinct_id));
    LOG_DEBUG("Analytics distinct_id set: {}", shown);
    return ok_result();
}

Result<void> track_meeting_ended(const MeetingEndedFigures& figures) {
    auto client = current_client();
    if (!client) return make_error(kNotInitialized);
    client->track_meeting_ended(figures);
    return ok_result();
}

}  // namespace tavelo::app::analytics
