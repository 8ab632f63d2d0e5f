/*
 * Keeps the command bodies in arrays parallel to `kCommandTable`, so one table index finds a
 * command's spec, handler, execution mode and hold. The constructor gives every slot a handler
 * that replies with an error, `bind` replaces it, and the dispatcher turns a name into that index
 * with `index_of`. The arrays have no lock, so binding belongs before dispatching starts.
 */
#include "core/commands/command_registry.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::core {

CommandRegistry::CommandRegistry() {
    for (std::size_t i = 0; i < kCommandCount; ++i) {
        std::string name(kCommandTable[i].name);
        handlers_[i] = [name](CommandArgs&) -> Result<Json> {
            return make_error("Command " + name + " is not implemented yet");
        };
    }
}

namespace {
std::size_t bound_index(const CommandRegistry& registry, std::string_view name) {
    auto index = registry.index_of(name);
    if (!index) {
        // Only our own code binds names; a typo here must fail loudly at start-up.
        std::fprintf(stderr, "tavelo: binding unknown command %.*s\n", static_cast<int>(name.size()),
                     name.data());
        std::abort();
    }
    return *index;
}
}  // namespace

void CommandRegistry::bind(std::string_view name, CommandHandler handler, SyncExecution execution) {
    const auto index = bound_index(*this, name);
    handlers_[index] = std::move(handler);
    executions_[index] = execution;
}

void CommandRegistry::hold_on_arrival(std::string_view name, ArrivalHold hold) {
    holds_[bound_index(*this, name)] = std::move(hold);
}

// The first row wins if a name appears twice; an unknown name gives nullopt, which the dispatcher
// reports as false.
std::optional<std::size_t> CommandRegistry::index_of(std::string_view name) const {
    for (std::size_t i = 0; i < kCommandCount; ++i) {
        const auto& candidate = kCommandTable[i].name;
        if (candidate.size() == name.size() && candidate == name) return i;
    }
    return std::nullopt;
}

}  // namespace tavelo::core
