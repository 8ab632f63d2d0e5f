#pragma once

#include "util/result.h"

#include <string>

namespace tavelo::core {
class CommandRegistry;
}  // namespace tavelo::core

namespace tavelo::app {

// The log console on Linux: a terminal emulator following today's log file. The windows we started are
// remembered by their process ids; hiding ends them.
util::Result<std::string> show_console();
util::Result<std::string> hide_console();
util::Result<std::string> toggle_console();
// True while a console we started is still running.
bool console_is_open();

// Tests point this at a stub; empty means "x-terminal-emulator" on PATH.
void set_console_terminal_for_tests(std::string program);

void register_console_commands(core::CommandRegistry& registry);

}  // namespace tavelo::app
