#pragma once

// A start that cannot go on (no folder for the logs) tells why on stderr; started from the desktop, where
// nobody reads stderr, it says so in a dialog as well.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavelo::shell {

// Shows `reason` (and the folder that could not be made, when known) in an error dialog and waits for it
// to be closed; false without a display to show it on.
bool show_start_failure(std::string_view reason, const std::optional<std::filesystem::path>& folder);

}  // namespace tavelo::shell
