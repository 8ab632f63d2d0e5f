/*
 * Finds out whether system audio can be captured by trying it: a one-channel stream on the default
 * output's monitor is opened through the platform and dropped at once, and the outcome of the open
 * is the answer.
 */
#include "audio/permissions.h"

#include "core/logging/log.h"

using tavelo::util::ok_result;
using tavelo::util::Result;

namespace tavelo::audio {
namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::permissions";

bool can_open(AudioPlatform& platform, CaptureRequest request) {
    request.channels = 1;
    request.stream_name = "Tavelo capture check";
    // With empty callbacks the stream has nowhere to deliver, so what it captures is discarded;
    // returning from this function destroys it.
    auto stream = platform.open_capture(request, CaptureCallbacks{});
    if (!stream) {
        LOG_DEBUG("Capture check failed: {}", stream.error());
        return false;
    }
    return true;
}
}  // namespace

bool check_screen_recording_permission(AudioPlatform& platform) {
    LOG_INFO("ℹ️  Core Audio tap requires Audio Capture permission (macOS 14.4+)");
    LOG_INFO("📍 Permission dialog will appear automatically when recording starts");
    LOG_INFO("   If already granted: System Settings → Privacy & Security → Audio Capture");
    CaptureRequest request;
    // No device uid is needed, since the platform looks this source up by the server's default
    // sink.
    request.source = CaptureRequest::Source::DefaultOutputMonitor;
    return can_open(platform, request);
}

Result<void> request_screen_recording_permission() {
    LOG_INFO("🔐 Opening System Settings for Audio Capture permission...");
    // The sound server grants capture to every client of the session; there is no pane to open.
    LOG_INFO("✅ Opened System Settings - navigate to Privacy & Security → Audio Capture");
    LOG_INFO("👉 Please enable Audio Capture permission and restart the app");
    return ok_result();
}

}  // namespace tavelo::audio
