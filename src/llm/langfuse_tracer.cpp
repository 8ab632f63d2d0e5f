/*
 * Delivers trace batches to an HTTP ingestion endpoint without holding up the code that produced
 * them. Start-up reads keys and host through a lookup, builds one tracer and stores it in a
 * mutex-guarded slot; users take a shared pointer from that slot, and submit hands the POST to the
 * spawner. A refused configuration leaves the slot untouched, and a failed send ends in the log,
 * so neither reaches the caller as an error.
 */
#include "llm/langfuse_tracer.h"

#include "core/logging/log.h"
#include "llm/text_utils.h"
#include "llm/trace_encoding.h"
#include "platform/url_policy.h"

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::llm {

using net::HttpClient;
using net::HttpClientOptions;
using platform::check_outbound_url;

namespace {
constexpr std::string_view kLogTarget = "app_lib::llm::langfuse";

// How much of the service's reply goes to the log.
constexpr std::size_t kReplyLogBytes = 2048;

// The process-wide slot; filled once at start-up, replaced only by tests.
std::mutex g_tracer_mutex;
std::shared_ptr<const LangfuseTracer> g_tracer;
std::once_flag g_init_once;

// Text that is not valid UTF-8 counts as absent: a key then reports "not set", and the host falls
// back to the default.
std::optional<std::string> valid_text(const ConfigLookup& lookup, const std::string& name) {
    auto value = lookup(name);
    if (value && !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

}  // namespace

ConfigLookup environment_lookup() {
    return [](const std::string& name) -> std::optional<std::string> {
        // The text is copied at once because a later change to the environment may invalidate the
        // pointer getenv returns.
        const char* value = std::getenv(name.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

Result<LangfuseConfig> load_config_from_env(const ConfigLookup& lookup, std::string_view default_host) {
    const auto public_key = valid_text(lookup, "LANGFUSE_PUBLIC_KEY");
    if (!public_key) return make_error("LANGFUSE_PUBLIC_KEY not set");
    const auto secret_key = valid_text(lookup, "LANGFUSE_SECRET_KEY");
    if (!secret_key) return make_error("LANGFUSE_SECRET_KEY not set");
    if (public_key->empty() || secret_key->empty()) return make_error("Langfuse keys are empty");

    const auto host_value = valid_text(lookup, "LANGFUSE_HOST");
    // The default applies only when the variable is absent. One that is set but empty stays empty
    // and is refused below, even if a default host exists.
    std::string host = host_value ? *host_value : std::string(default_host);
    // Transcripts and CVs travel in the batches, with the keys beside them: no host means off,
    // and a host must be https (plain http only on loopback).
    if (host.empty()) return make_error("LANGFUSE_HOST not set");
    if (auto allowed = check_outbound_url(host); !allowed)
        return make_error(fmt::format("LANGFUSE_HOST refused: {}", allowed.error()));

    // HTTP Basic credentials with the public key as user name and the secret as password: keys "a"
    // and "b" are joined to "a:b" and give "Basic YTpi".
    return LangfuseConfig{std::move(host), "Basic " + base64_encode(*public_key + ":" + *secret_key)};
}

HttpClientOptions langfuse_http_client_options() {
    HttpClientOptions options;
    options.connect_timeout = std::chrono::seconds(10);
    options.total_timeout = std::chrono::seconds(60);
    return options;
}

LangfuseTracer::LangfuseTracer(LangfuseConfig config, TaskSpawner spawn, HttpClientOptions options)
    : config_(std::move(config)), spawn_(std::move(spawn)), client_(std::make_shared<HttpClient>(options)) {}

void LangfuseTracer::submit(Json batch, std::string meeting_id) const {
    // Without a spawner the batch is dropped; calling an empty std::function would throw.
    if (!spawn_) return;
    // The task owns its data: copies of the URL and header, a share of the client, and the moved
    // batch and id. It can therefore outlive both the caller and this tracer.
    spawn_([url = config_.host + "/api/public/ingestion", auth = config_.auth_header, client = client_,
            batch = std::move(batch),
            meeting_id = std::move(meeting_id)] { send_to_langfuse(url, auth, *client, batch, meeting_id); });
}

void init_langfuse_tracer(const TracerSetup& setup) {
    // A refused configuration also uses up the single run, since returning normally completes the
    // once flag; a later call with good settings does nothing.
    std::call_once(g_init_once, [&] {
        auto config = load_config_from_env(setup.lookup, setup.default_host);
        if (!config) {
            LOG_WARN("[Langfuse] Not configured: {}. Observability disabled.", config.error());
            return;
        }
        LOG_INFO("[Langfuse] Direct HTTP client initialized for: {}", config->host);
        // Built before the lock is taken, so the mutex covers just the pointer assignment.
        auto tracer = std::make_shared<const LangfuseTracer>(std::move(config).value(), setup.spawn);
        std::lock_guard lock(g_tracer_mutex);
        g_tracer = std::move(tracer);
    });
}

std::shared_ptr<const LangfuseTracer> langfuse_tracer() {
    // The returned copy keeps the tracer alive for its user even if the slot is replaced
    // meanwhile.
    std::lock_guard lock(g_tracer_mutex);
    return g_tracer;
}

void set_langfuse_tracer_for_tests(std::shared_ptr<const LangfuseTracer> tracer) {
    std::lock_guard lock(g_tracer_mutex);
    g_tracer = std::move(tracer);
}

void send_to_langfuse(const std::string& url, const std::string& auth_header, const HttpClient& client,
                      const Json& batch, const std::string& meeting_id) {
    LOG_INFO("[Langfuse] Sending trace for meeting_id: {}", meeting_id);
    // The replace handler turns invalid UTF-8 in prompts or answers into replacement characters;
    // the default handler would throw inside the detached task.
    auto sent = client.post(url, {{"Authorization", auth_header}, {"Content-Type", "application/json"}},
                            batch.dump(-1, ' ', false, Json::error_handler_t::replace));
    if (!sent) {
        LOG_WARN("[Langfuse] HTTP error for meeting_id {}: {}", meeting_id, sent.error());
        return;
    }
    // A reply whose body has an error is logged as empty text, and the status alone decides
    // between the two messages below. The view points into sent, so it must be used while sent
    // lives.
    const std::string_view reply =
        sent->body_error ? std::string_view() : truncate_utf8(sent->body, kReplyLogBytes);
    if (sent->is_success())
        LOG_INFO("[Langfuse] Trace sent for meeting_id: {} | Response: {}", meeting_id, reply);
    else
        LOG_WARN("[Langfuse] Failed to send trace for {}: {} - {}", meeting_id, sent->status_text(), reply);
}

}  // namespace tavelo::llm
