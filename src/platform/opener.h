#pragma once

#include "util/result.h"

#include <filesystem>
#include <string>

namespace tavelo::platform {

// Stands in for the system `open`: hands a folder, file or web address to the desktop's opener (xdg-open).
// Only a canonical absolute path (it begins with "/", so it can never read as an option) or an http/https
// URL is accepted. The child is started without a shell and reaped in the background.
// ForOutcome waits a few seconds for the opener's answer: an opener that exits with a failure is an error;
// one still running by then (it shows the item itself) counts as success.
enum class OpenWait { NoWait, WaitForExit, ForOutcome };

util::Result<void> open_path(const std::filesystem::path& path, OpenWait wait = OpenWait::NoWait);
util::Result<void> open_url(const std::string& url, OpenWait wait = OpenWait::NoWait);

// True for http:// or https:// with a non-empty host.
bool is_web_url(const std::string& url);

}  // namespace tavelo::platform
