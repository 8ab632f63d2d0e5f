/*
 * Holds the one recording service of the process behind a mutex and hands out shared ownership of
 * it. Until a service is installed, callers get a stand-by object that reports idle and refuses to
 * start, so they need no null check.
 */
#include "recording/recording_service.h"

#include <mutex>

using tavelo::core::AppHandle;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::recording {
namespace {

// Before the recording subsystem installs its pipeline nothing can record, and nothing claims to.
class NoRecordingService final : public RecordingService {
public:
    bool is_recording() const override { return false; }
    bool is_paused() const override { return false; }
    Result<void> start_with_devices_and_meeting(AppHandle&, std::optional<std::string>,
                                                std::optional<std::string>,
                                                std::optional<std::string>) override {
        return make_error(kUnavailable);
    }
    Result<void> start_with_meeting_name(AppHandle&, std::optional<std::string>) override {
        return make_error(kUnavailable);
    }
    // Stopping while idle counts as success, unlike pause and resume, so a caller may stop without
    // asking first.
    Result<void> stop(AppHandle&, const std::string&) override { return {}; }
    Result<void> pause(AppHandle&) override { return make_error(kNotRecording); }
    Result<void> resume(AppHandle&) override { return make_error(kNotRecording); }

private:
    static constexpr const char* kUnavailable = "Recording pipeline is not available";
    static constexpr const char* kNotRecording = "No recording is currently active";
};

std::mutex g_service_mutex;
std::shared_ptr<RecordingService> g_service;
}  // namespace

std::shared_ptr<RecordingService> recording_service() {
    std::lock_guard lock(g_service_mutex);
    // Created on first use under the lock, so simultaneous first callers share one object.
    // Installing null brings this stand-by back at the next call.
    if (!g_service) g_service = std::make_shared<NoRecordingService>();
    return g_service;
}

void install_recording_service(std::shared_ptr<RecordingService> service) {
    std::lock_guard lock(g_service_mutex);
    // A caller that fetched the earlier service keeps it alive and goes on using it; only later
    // lookups see the new one.
    g_service = std::move(service);
}

}  // namespace tavelo::recording
