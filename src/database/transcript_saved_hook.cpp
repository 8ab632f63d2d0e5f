/*
 * Keeps one process-wide callback and runs it on the notifying thread; installing another replaces
 * it, and with none installed a notification does nothing.
 */
#include "database/transcript_saved_hook.h"

#include <mutex>

namespace tavelo::database {
namespace {
std::mutex g_mutex;
TranscriptSavedListener g_listener;  // guarded by g_mutex
}  // namespace

void set_transcript_saved_listener(TranscriptSavedListener listener) {
    std::lock_guard lock(g_mutex);
    g_listener = std::move(listener);
}

void notify_transcript_saved(const std::string& folder_path, const std::string& meeting_id) {
    TranscriptSavedListener listener;
    {
        // Copied under the lock but called after its release, so a listener may install another
        // without deadlocking.
        std::lock_guard lock(g_mutex);
        listener = g_listener;
    }
    if (listener) listener(folder_path, meeting_id);
}

}  // namespace tavelo::database
