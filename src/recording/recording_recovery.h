#pragma once

// At launch: finishes the meeting folders an earlier run left unfinished and tells the pages of each one
// once (`recording-recovered`), so the user can open it.

namespace tavelo {
class AppHandle;
}

namespace tavelo::audio {

void recover_unfinished_recordings(AppHandle& app);

}  // namespace tavelo::audio
