#include "shell/transports/call_router.h"

#include "core/app_handle.h"
#include "shell/page_components/page_components.h"

#include <cstdlib>
#include <cstring>

namespace tavelo {

CallRouter::CallRouter(Dispatcher& dispatcher, AppHandle& app) : dispatcher_(dispatcher), app_(app) {
    const char* hooks = std::getenv("TAVELO_TEST_HOOKS");
    test_hooks_ = hooks && std::strcmp(hooks, "1") == 0;
}

void CallRouter::route(std::string command, Payload payload, ReplyChannel reply) {
    if (test_hooks_ && command == "__test_emit") {
        const auto& args = payload.object;
        if (!args.is_object() || !args.contains("event") || !args["event"].is_string())
            return reply.reject("__test_emit needs an event name");
        app_.emit(args["event"].get<std::string>(), args.value("payload", Json()));
        return reply.resolve(nullptr);
    }
    // The shell's own page components (store, dialogs, file, process) form a second table beside the commands.
    if (command.starts_with(kPageComponentPrefix))
        return route_page_component(app_, command, payload.object, std::move(reply));
    Invocation invocation;
    invocation.command = std::move(command);
    invocation.payload = std::move(payload);
    invocation.reply = reply;
    invocation.app = &app_;
    std::string name = invocation.command;
    if (!dispatcher_.dispatch_invocation(std::move(invocation))) reply.reject(Dispatcher::not_found_text(name));
}

}  // namespace tavelo
