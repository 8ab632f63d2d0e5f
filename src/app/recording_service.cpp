/*
 * Keeps one recording service for the whole process behind a mutex, creating the placeholder when
 * a caller asks while none is installed.
 */
#include "app/recording_service.h"

#include "app/services/placeholder_recording_pipeline.h"

#include <mutex>

namespace tavelo {
namespace {
std::mutex g_service_mutex;
std::shared_ptr<RecordingService> g_service;
}  // namespace

std::shared_ptr<RecordingService> recording_service() {
    std::lock_guard lock(g_service_mutex);
    if (!g_service) g_service = std::make_shared<PlaceholderRecordingPipeline>();
    return g_service;
}

void install_recording_service(std::shared_ptr<RecordingService> service) {
    std::lock_guard lock(g_service_mutex);
    // Callers holding the previous service keep it alive; installing null brings the placeholder
    // back at the next lookup.
    g_service = std::move(service);
}

}  // namespace tavelo
