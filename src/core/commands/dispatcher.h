#pragma once

#include "core/commands/command_registry.h"
#include "core/commands/invocation.h"

namespace tavelo::core {

class AppHandle;

// Selects a command by exact name and runs it: synchronous ones on the main thread (the caller's),
// asynchronous ones as detached tasks on the runtime. Returns false for an unknown name, without replying.
class Dispatcher {
public:
    Dispatcher(const CommandRegistry& registry, AppHandle& app) : registry_(registry), app_(app) {}

    bool dispatch_invocation(Invocation invocation);

    // The shell's text for a name that is no command.
    static std::string not_found_text(std::string_view name);

private:
    const CommandRegistry& registry_;
    AppHandle& app_;
};

// Reads the arguments, runs the body and sends the one reply; exceptions never escape.
void run_command_path(const CommandRegistry& registry, std::size_t index, Invocation& invocation,
                      AppHandle& app);

}  // namespace tavelo::core
