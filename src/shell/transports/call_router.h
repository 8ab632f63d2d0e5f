#pragma once

#include "core/commands/dispatcher.h"
#include "core/commands/invocation.h"
#include "util/json.h"
#include "util/json_limits.h"

#include <functional>
#include <map>
#include <string>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::shell {

// Hands a page's call to the dispatcher on the main thread, answering names that are no command.
// With test hooks on (TAVELO_TEST_HOOKS=1), `__test_emit` emits an event on demand, `__test_echo` answers
// with what it is asked to (later, or as an error), `__test_close_window` closes the window as its close
// button does and `__test_answer_save_dialog {path?}` answers the next save dialog (no path: cancelled); they
// are none of the program's commands and exist only for tests of the transports. The desktop window adds
// `__test_answer_close_question {stop}` for the question it asks, under TAVELO_TEST_ASK_ON_CLOSE=1, before
// closing during a recording.
class CallRouter {
public:
    CallRouter(core::Dispatcher& dispatcher, core::AppHandle& app);

    // Main thread only.
    void route(std::string command, core::Payload payload, core::ReplyChannel reply);

    // TAVELO_TEST_HOOKS=1: the transports' own test aids are on too.
    bool test_hooks() const { return test_hooks_; }

    // A test aid of a room the transports do not know, answered like the ones above (only with test hooks
    // on; the name starts with "__test_").
    using TestCommand = std::function<void(const util::Json& args, core::ReplyChannel reply)>;
    void add_test_command(std::string name, TestCommand command);

private:
    core::Dispatcher& dispatcher_;
    core::AppHandle& app_;
    bool test_hooks_;
    std::map<std::string, TestCommand, std::less<>> test_commands_;
};

}  // namespace tavelo::shell
