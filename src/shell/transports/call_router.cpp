#include "shell/transports/call_router.h"

#include "core/app_handle.h"
#include "shell/page_components/page_components.h"

#include <cstdlib>
#include <cstring>

using tavelo::core::AppHandle;
using tavelo::core::Dispatcher;
using tavelo::core::Invocation;
using tavelo::core::Payload;
using tavelo::core::ReplyChannel;
using tavelo::util::Json;

namespace tavelo::shell {

CallRouter::CallRouter(Dispatcher& dispatcher, AppHandle& app) : dispatcher_(dispatcher), app_(app) {
    const char* hooks = std::getenv("TAVELO_TEST_HOOKS");
    test_hooks_ = hooks && std::strcmp(hooks, "1") == 0;
}

namespace {

// `__test_echo {value?, size?, error?, delay_ms?}`: answers with `value`, or a text of `size` bytes, or
// rejects with `error`; after `delay_ms` on a worker thread, else at once on the main thread.
void test_echo(AppHandle& app, const Json& args, ReplyChannel reply) {
    auto answer = [args, reply] {
        if (args.contains("error") && args["error"].is_string())
            return reply.reject(args["error"].get<std::string>());
        if (args.contains("size") && args["size"].is_number_unsigned())
            return reply.resolve(std::string(args["size"].get<std::size_t>(), 'x'));
        reply.resolve(args.value("value", Json()));
    };
    auto delay =
        args.contains("delay_ms") && args["delay_ms"].is_number_unsigned() ? args["delay_ms"].get<int>() : 0;
    if (delay > 0) return app.runtime().spawn_after(std::chrono::milliseconds(delay), std::move(answer));
    answer();
}

}  // namespace

void CallRouter::add_test_command(std::string name, TestCommand command) {
    if (test_hooks_ && name.starts_with("__test_"))
        test_commands_.emplace(std::move(name), std::move(command));
}

void CallRouter::route(std::string command, Payload payload, ReplyChannel reply) {
    if (test_hooks_ && command.starts_with("__test_")) {
        const auto& args = payload.object;
        if (command == "__test_echo") return test_echo(app_, args, std::move(reply));
        if (command == "__test_close_window") {
            if (auto* window = app_.window()) window->close();
            return reply.resolve(nullptr);
        }
        // The save dialog's answer in a mode where no dialog can be shown; the written file is still only
        // the path the dialog returned.
        if (command == "__test_answer_save_dialog") {
            std::optional<std::filesystem::path> chosen;
            if (args.is_object() && args.contains("path") && args["path"].is_string())
                chosen = std::filesystem::path(args["path"].get<std::string>());
            page_components(app_).answer_next_save_dialog(std::move(chosen));
            return reply.resolve(nullptr);
        }
        if (auto added = test_commands_.find(command); added != test_commands_.end())
            return added->second(args, std::move(reply));
        if (command == "__test_emit") {
            if (!args.is_object() || !args.contains("event") || !args["event"].is_string())
                return reply.reject("__test_emit needs an event name");
            app_.emit(args["event"].get<std::string>(), args.value("payload", Json()));
            return reply.resolve(nullptr);
        }
    }
    // The shell's own page components (store, dialogs, file, process) form a second table beside the
    // commands.
    if (command.starts_with(kPageComponentPrefix))
        return route_page_component(app_, command, payload.object, std::move(reply));
    Invocation invocation;
    invocation.command = std::move(command);
    invocation.payload = std::move(payload);
    invocation.reply = reply;
    invocation.app = &app_;
    std::string name = invocation.command;
    if (!dispatcher_.dispatch_invocation(std::move(invocation)))
        reply.reject(Dispatcher::not_found_text(name));
}

}  // namespace tavelo::shell
