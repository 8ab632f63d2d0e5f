#pragma once

#include "util/result.h"

#include <filesystem>
#include <optional>

namespace tavelo::platform {

inline constexpr const char* kAppIdentifier = "com.tavelo.ai";

// $XDG_DATA_HOME/com.tavelo.ai (else ~/.local/share/com.tavelo.ai): database, models.
std::optional<std::filesystem::path> app_data_dir();
// $XDG_CONFIG_HOME/com.tavelo.ai (else ~/.config/com.tavelo.ai): logs, deployment settings, .env.
std::optional<std::filesystem::path> app_config_dir();
// $XDG_CONFIG_HOME/tavelo: notifications.json.
std::optional<std::filesystem::path> user_config_tavelo_dir();
// $XDG_VIDEOS_DIR/Tavelo, else Tavelo in the desktop's Videos folder (user-dirs.dirs) when that folder
// exists and takes folders, else ~/Videos/Tavelo.
std::optional<std::filesystem::path> default_recordings_dir();
std::optional<std::filesystem::path> home_dir();

// mkdir -p where every folder we create gets mode 0700.
util::Result<void> create_private_dirs(const std::filesystem::path& dir);

}  // namespace tavelo::platform
