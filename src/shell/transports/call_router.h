#pragma once

#include "core/commands/dispatcher.h"
#include "core/commands/invocation.h"
#include "util/json_limits.h"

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

private:
    core::Dispatcher& dispatcher_;
    core::AppHandle& app_;
    bool test_hooks_;
};

}  // namespace tavelo::shell
