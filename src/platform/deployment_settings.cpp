/*
 * Loads deployment settings from a JSON file into a struct of defaults. The path comes from an
 * environment variable or the config folder, a table maps string keys to struct members, and the
 * one integer setting is handled apart. deployment_settings() runs this once and keeps the result
 * for the rest of the process.
 */
#include "platform/deployment_settings.h"
#include "util/json_limits.h"

#include "platform/directories.h"
#include "platform/url_policy.h"
#include "util/json.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::parse_json_bounded;
using tavelo::util::Result;

namespace tavelo::platform {
namespace fs = std::filesystem;

namespace {

struct Field {
    const char* key;
    // A pointer to member lets the one loop in load_deployment_settings fill whichever string the
    // row names.
    std::string DeploymentSettings::*member;
    bool is_url;
};

// A new string setting needs a row here and a std::string member in DeploymentSettings. Keys in
// the file without a row are ignored, apart from the timeout read separately.
constexpr Field kFields[] = {
    {"llm_gateway_url", &DeploymentSettings::llm_gateway_url, true},
    {"llm_gateway_key", &DeploymentSettings::llm_gateway_key, false},
    {"langfuse_host", &DeploymentSettings::langfuse_host, true},
    {"google_client_id", &DeploymentSettings::google_client_id, false},
    {"google_client_secret", &DeploymentSettings::google_client_secret, false},
    {"google_auth_url", &DeploymentSettings::google_auth_url, true},
    {"google_token_url", &DeploymentSettings::google_token_url, true},
    {"google_revoke_url", &DeploymentSettings::google_revoke_url, true},
    {"google_calendar_api_url", &DeploymentSettings::google_calendar_api_url, true},
    {"sentry_dsn", &DeploymentSettings::sentry_dsn, true},
    {"posthog_key", &DeploymentSettings::posthog_key, false},
    {"posthog_host", &DeploymentSettings::posthog_host, true},
    {"update_endpoint", &DeploymentSettings::update_endpoint, true},
    {"update_public_key", &DeploymentSettings::update_public_key, false},
    {"model_host_url", &DeploymentSettings::model_host_url, true},
    {"parakeet_model_host_url", &DeploymentSettings::parakeet_model_host_url, true},
    {"parakeet_model_sha256", &DeploymentSettings::parakeet_model_sha256, false},
    {"ffmpeg_download_url", &DeploymentSettings::ffmpeg_download_url, true},
    {"ffmpeg_download_sha256", &DeploymentSettings::ffmpeg_download_sha256, false},
};

}  // namespace

fs::path deployment_settings_path() {
    // A variable that is set but empty counts as unset. When no config folder is known either, the
    // result is an empty path, which the loader treats as no file.
    if (const char* path = std::getenv("TAVELO_DEPLOYMENT"); path && *path) return fs::path(path);
    auto config = platform::app_config_dir();
    return config ? *config / "deployment.json" : fs::path();
}

// No file is a normal case and gives the defaults. A value of the wrong type fails the whole load,
// and the fields already read are dropped with the local struct.
Result<DeploymentSettings> load_deployment_settings(const fs::path& path) {
    DeploymentSettings settings;
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) return settings;
    std::ifstream in(path, std::ios::binary);
    if (!in) return make_error("cannot read the deployment settings file");
    std::stringstream text;
    text << in.rdbuf();
    Json json = parse_json_bounded(text.str());
    if (!json.is_object()) return make_error("the deployment settings file is not a JSON object");
    for (const Field& field : kFields) {
        auto it = json.find(field.key);
        // An absent key keeps the member's default, while an empty string in the file replaces it.
        if (it == json.end()) continue;
        if (!it->is_string())
            return make_error(std::string("deployment setting ") + field.key + " is not a string");
        std::string value = it->get<std::string>();
        // A URL that check_outbound_url refuses does not fail the load: the setting becomes empty,
        // not its default, and the other fields are still read.
        if (field.is_url && !value.empty() && !check_outbound_url(value)) value.clear();
        settings.*field.member = std::move(value);
    }
    if (auto it = json.find("llm_request_timeout_seconds"); it != json.end()) {
        // The type is tested first, so 30.5 or "30" is refused before any conversion. The range is
        // tested in 64 bits, since 4294967297 narrowed to a 32-bit int would become 1 and pass; 1
        // and 3600 are both accepted.
        if (!it->is_number_integer() || it->get<std::int64_t>() < 1 || it->get<std::int64_t>() > 3600)
            return make_error("deployment setting llm_request_timeout_seconds is not a number of seconds");
        settings.llm_request_timeout_seconds = it->get<int>();
    }
    return settings;
}

const DeploymentSettings& deployment_settings() {
    // A local static is initialised once, even when several threads arrive together, so a later
    // change to the file or the variable is seen only after a restart.
    static const DeploymentSettings settings = [] {
        auto loaded = load_deployment_settings(deployment_settings_path());
        // A failed load falls back to the defaults for every setting, and its error text goes no
        // further; load_deployment_settings is the call that returns it.
        return loaded ? std::move(loaded).value() : DeploymentSettings{};
    }();
    return settings;
}

}  // namespace tavelo::platform
