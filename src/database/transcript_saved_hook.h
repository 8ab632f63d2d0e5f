#pragma once

// Told after `api_save_transcript` stored a recording's transcript with its folder, so the rooms above
// can mark that folder saved (the composition root installs the listener; none by default).

#include <functional>
#include <string>

namespace tavelo::database {

using TranscriptSavedListener =
    std::function<void(const std::string& folder_path, const std::string& meeting_id)>;

void set_transcript_saved_listener(TranscriptSavedListener listener);
void notify_transcript_saved(const std::string& folder_path, const std::string& meeting_id);

}  // namespace tavelo::database
