/*
 * Runs commands in-process and turns their callback replies into return values, while a listener
 * collects the emitted events. The constructor registers the commands, call dispatches one and
 * blocks until its reply or the limit, and take_events hands over what has gathered since it was
 * last called.
 */
#include "tests/support/command_harness.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <optional>
#include <utility>

using tavelo::core::CommandRegistry;
using tavelo::core::Invocation;
using tavelo::core::ReplyChannel;
using tavelo::util::Json;

namespace tavelo::testing {

CommandHarness::CommandHarness(const std::function<void(CommandRegistry&)>& register_commands) {
    register_commands(registry_);
    app_.events().add_listener([this](std::string_view name, const Json& payload) {
        std::lock_guard lock(mutex_);
        // The name arrives as a view, so it is copied to outlive the callback.
        events_.push_back({std::string(name), payload});
    });
}

CommandReply CommandHarness::call(const std::string& name, Json args, std::chrono::seconds limit) {
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<CommandReply> reply;
    };
    // Shared with the reply callback, so a reply that comes after the timeout still writes to live
    // memory.
    auto pending = std::make_shared<Pending>();
    Invocation invocation;
    invocation.command = name;
    invocation.payload.object = std::move(args);
    invocation.reply = ReplyChannel([pending](bool ok, Json value) {
        std::lock_guard lock(pending->mutex);
        pending->reply = CommandReply{ok, std::move(value)};
        pending->done.notify_all();
    });
    invocation.app = &app_;
    EXPECT_TRUE(dispatcher_.dispatch_invocation(std::move(invocation)));
    // Locked only after dispatching: a reply made on this same thread needs the mutex and would
    // deadlock. The predicate covers a reply that came before the wait.
    std::unique_lock lock(pending->mutex);
    pending->done.wait_for(lock, limit, [&] { return pending->reply.has_value(); });
    // A timeout looks like a failed command, with ok false and "timed out" as its value.
    return pending->reply.value_or(CommandReply{false, "timed out"});
}

std::vector<EmittedEvent> CommandHarness::take_events() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
}

}  // namespace tavelo::testing
