#pragma once

#include "net/http_client.h"
#include "util/json.h"
#include "util/result.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo::llm {

// Where the observability batches go and the complete "Authorization" header value. Never logged.
struct LangfuseConfig {
    std::string host;         // used unchanged
    std::string auth_header;  // "Basic " + base64(public:secret)
};

// A configuration value by name: the environment first, then the safe .env map.
using ConfigLookup = std::function<std::optional<std::string>(const std::string& name)>;
// Starts a detached task on the async runtime.
using TaskSpawner = std::function<void(std::function<void()>)>;

// Only getenv; start-up passes a lookup that also consults the .env map.
ConfigLookup environment_lookup();

// LANGFUSE_PUBLIC_KEY, LANGFUSE_SECRET_KEY and LANGFUSE_HOST (else `default_host`, a deployment setting).
util::Result<LangfuseConfig> load_config_from_env(const ConfigLookup& lookup, std::string_view default_host);

// HTTP settings of the sends: connect 10 s, 60 s overall.
net::HttpClientOptions langfuse_http_client_options();

// The process-wide tracing state: LANGFUSE_CONFIG with its shared HTTP_CLIENT and the runtime that
// runs the sends. Exists only while tracing is on.
class LangfuseTracer {
public:
    LangfuseTracer(LangfuseConfig config, TaskSpawner spawn,
                   net::HttpClientOptions options = langfuse_http_client_options());

    // Starts `send_to_langfuse` as a detached task and returns at once.
    void submit(util::Json batch, std::string meeting_id) const;
    const LangfuseConfig& config() const { return config_; }

private:
    LangfuseConfig config_;
    TaskSpawner spawn_;
    std::shared_ptr<net::HttpClient> client_;
};

struct TracerSetup {
    ConfigLookup lookup = environment_lookup();
    std::string default_host;  // empty: tracing needs LANGFUSE_HOST
    TaskSpawner spawn;
};

// Reads the configuration once per process; later calls change nothing.
void init_langfuse_tracer(const TracerSetup& setup);

// The tracer, or null when tracing is off.
std::shared_ptr<const LangfuseTracer> langfuse_tracer();

// Replaces the process-wide tracer (null turns tracing off); tests only.
void set_langfuse_tracer_for_tests(std::shared_ptr<const LangfuseTracer> tracer);

// One POST of a batch; logs the outcome, reports nothing.
void send_to_langfuse(const std::string& url, const std::string& auth_header, const net::HttpClient& client,
                      const util::Json& batch, const std::string& meeting_id);

}  // namespace tavelo::llm
