#pragma once

#include "util/result.h"

#include <filesystem>
#include <string>

namespace tavelo::platform {

// Service hosts and built-in keys of this installation. An empty value turns its service off.
// URLs must be https (plain http only for loopback hosts); a value that is not is read as empty.
struct DeploymentSettings {
    std::string llm_gateway_url = "https://openrouter.ai";  // the gateway's base; callers append /api/v1/...
    std::string llm_gateway_key;
    // The overall bound of one LLM request (connect is 10 s); tests make it short.
    int llm_request_timeout_seconds = 300;
    std::string langfuse_host;
    std::string google_client_id;
    std::string google_client_secret;
    std::string google_auth_url = "https://accounts.google.com/o/oauth2/v2/auth";
    std::string google_token_url = "https://oauth2.googleapis.com/token";
    std::string google_revoke_url = "https://oauth2.googleapis.com/revoke";
    // Google's API host: the Calendar API lives under /calendar/v3, the user profile under
    // /oauth2/v2/userinfo.
    std::string google_calendar_api_url = "https://www.googleapis.com";
    std::string sentry_dsn;
    std::string posthog_key;
    std::string posthog_host = "https://eu.i.posthog.com";
    std::string update_endpoint;
    std::string update_public_key;
    // The Whisper models' repository (a file is <base>/resolve/main/<file>): the one whisper.cpp's own
    // download script uses.
    std::string model_host_url = "https://huggingface.co/ggerganov/whisper.cpp";
    // The address in front of the Parakeet repository names (the hosting service and the owner): the
    // owner who publishes both ONNX repositories.
    std::string parakeet_model_host_url = "https://huggingface.co/istupakov";
    // Pinned digests of Parakeet files: "<repository>/<file>=<sha256 hex>" entries separated by white space.
    std::string parakeet_model_sha256;
    // Where a missing ffmpeg is installed from (a zip with `ffmpeg` at its top level) and its SHA-256.
    std::string ffmpeg_download_url;
    std::string ffmpeg_download_sha256;
};

// $TAVELO_DEPLOYMENT when set, else $XDG_CONFIG_HOME/com.tavelo.ai/deployment.json.
std::filesystem::path deployment_settings_path();

// Reads one settings file; a missing file gives the defaults. Unknown keys are ignored.
util::Result<DeploymentSettings> load_deployment_settings(const std::filesystem::path& path);

// The process-wide settings, read once on first use (a broken file gives the defaults).
const DeploymentSettings& deployment_settings();

}  // namespace tavelo::platform
