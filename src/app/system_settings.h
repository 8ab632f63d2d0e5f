#pragma once

#include "util/result.h"

#include <optional>
#include <string>
#include <vector>

namespace tavelo::core {
class CommandRegistry;
}  // namespace tavelo::core

namespace tavelo::app {

// The command line of the desktop's settings tool for a privacy pane, where the desktop has one.
std::optional<std::vector<std::string>> settings_command_for_pane(const std::string& pane);

// Opens the pane's settings, or logs that this desktop has none; errors only when the tool cannot start.
util::Result<void> open_system_settings(const std::string& pane);

// Tests point this at a stub; empty means "gnome-control-center" on PATH.
void set_settings_program_for_tests(std::string program);

void register_system_settings_commands(core::CommandRegistry& registry);

}  // namespace tavelo::app
