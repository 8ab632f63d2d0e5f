#pragma once

#include "core/commands/command_args.h"
#include "core/commands/command_table.h"
#include "util/result.h"

#include "util/json.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace tavelo::core {

// Reads its parameters in declared order from the args, runs, and returns the reply value or error text.
using CommandHandler = std::function<util::Result<util::Json>(CommandArgs&)>;

// Taken when a call of a command is handed to the runtime and held until its body returns: a room that
// must see a call from its arrival on (not only once a worker runs it) counts it this way.
using ArrivalHold = std::function<std::shared_ptr<void>()>;

// Where a synchronous command's work runs. Blocking work (file reads, network, console checks) must not
// freeze the window, so it replies from the blocking pool instead of the main thread.
enum class SyncExecution { MainThread, BlockingPool };

// The bodies behind the fixed command table. Names not bound reply "not implemented yet".
class CommandRegistry {
public:
    CommandRegistry();

    // Binds a body to a name of the table; binding an unknown name is a programming error.
    void bind(std::string_view name, CommandHandler handler,
              SyncExecution execution = SyncExecution::MainThread);

    // The hold each call of the bound command `name` takes on arrival (asynchronous and pool commands).
    void hold_on_arrival(std::string_view name, ArrivalHold hold);
    const ArrivalHold& arrival_hold(std::size_t index) const { return holds_[index]; }

    // Exact, case-sensitive match; allocates nothing.
    std::optional<std::size_t> index_of(std::string_view name) const;
    const CommandSpec& spec(std::size_t index) const { return kCommandTable[index]; }
    const CommandHandler& handler(std::size_t index) const { return handlers_[index]; }
    SyncExecution execution(std::size_t index) const { return executions_[index]; }

private:
    std::array<CommandHandler, kCommandCount> handlers_;
    std::array<SyncExecution, kCommandCount> executions_{};
    std::array<ArrivalHold, kCommandCount> holds_;
};

}  // namespace tavelo::core
