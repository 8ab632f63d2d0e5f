#include "app/test_tray_click.h"

#include "app/tray/tray.h"
#include "shell/transports/call_router.h"

#include <string>

using tavelo::util::Json;

namespace tavelo::app {

void install_test_tray_click(shell::CallRouter& router, core::AppHandle& app) {
    // Calls are routed on the main thread, where the tray's clicks arrive too.
    router.add_test_command("__test_tray_click", [&app](const Json& args, core::ReplyChannel reply) {
        if (!args.is_object() || !args.contains("id") || !args["id"].is_string())
            return reply.reject("__test_tray_click needs an item id");
        reply.resolve(nullptr);
        tray::handle_tray_menu_event(app, args["id"].get<std::string>());
    });
}

}  // namespace tavelo::app
