/*
 * Declares the fixed table of 173 commands, whose row number is the index `CommandRegistry` and
 * `Dispatcher` share.
 */
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tavelo::core {

enum class CommandKind { Sync, Async };

struct CommandSpec {
    std::string_view name;
    CommandKind kind;
    int subsystem;
};

inline constexpr std::size_t kCommandCount = 173;
extern const std::array<CommandSpec, kCommandCount> kCommandTable;

}  // namespace tavelo::core
