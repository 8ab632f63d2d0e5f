#pragma once

// At launch: finishes the meeting folders an earlier run left unfinished, imports the finished ones whose
// transcript never reached the database, and tells the pages of each one once (`recording-recovered`).

#include <filesystem>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::recording {

void recover_unfinished_recordings(core::AppHandle& app);

// True for a folder this launch's recovery finished and reported: the only folders the pages may open
// by path.
bool is_recovered_folder(const std::filesystem::path& folder);
void note_recovered_folder(const std::filesystem::path& folder);

}  // namespace tavelo::recording
