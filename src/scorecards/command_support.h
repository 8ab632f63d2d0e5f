#pragma once

// Private to the scorecards room: the command groups and the small helpers their bodies share.

#include "scorecards/scorecard_service.h"
#include "util/json.h"
#include "util/result.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo::core {
class AppHandle;
class CommandRegistry;
}  // namespace tavelo::core

namespace tavelo::scorecards {

void register_vacancy_commands(core::CommandRegistry& registry);
void register_candidate_commands(core::CommandRegistry& registry);
void register_library_commands(core::CommandRegistry& registry);
void register_vacancy_block_commands(core::CommandRegistry& registry);
void register_interview_block_commands(core::CommandRegistry& registry);
// `get_scorecard` fails an unfinished scorecard that no run in `live` owns.
void register_section_commands(core::CommandRegistry& registry, std::shared_ptr<const LiveRuns> live);

// Builds the context of one operation from the store and the app handle the command received.
using ContextFactory = std::function<ServiceContext(const database::DatabaseManager&, core::AppHandle&)>;
void register_generation_commands(core::CommandRegistry& registry, const ContextFactory& make_context);

// Bounds on texts the pages send, generous enough for any real name, CV or prompt.
inline constexpr std::size_t kMaxNameChars = 1'000;
inline constexpr std::size_t kMaxLongTextChars = 1'000'000;

// "<label> is too long (at most N characters)" when `text` has more than `max_chars` characters.
util::Result<void> check_length(std::string_view label, const std::string& text, std::size_t max_chars);

// The bounds on a block's name and prompt, checked before anything is logged or stored.
util::Result<void> check_block_texts(const std::string& name, const std::string& prompt);

// `None` or `Some("text")`, as the log lines show optional values.
std::string debug_optional(const std::optional<std::string>& value);

// The database step's error under the command's text: "<action>: <cause>".
template <class T>
util::Result<T> with_action(util::Result<T> result, std::string_view action) {
    if (result) return result;
    return util::make_error(std::string(action) + ": " + result.error());
}

}  // namespace tavelo::scorecards
