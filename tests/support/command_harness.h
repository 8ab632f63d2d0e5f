#pragma once

#include "core/app_handle.h"
#include "core/commands/command_registry.h"
#include "core/commands/dispatcher.h"
#include "core/queue_main_loop.h"
#include "util/json.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tavelo::testing {

struct CommandReply {
    bool ok = false;
    util::Json value;
};

struct EmittedEvent {
    std::string name;
    util::Json payload;
};

// A room's command bodies run in-process through the real dispatcher; the events they emit are kept.
class CommandHarness {
public:
    explicit CommandHarness(const std::function<void(core::CommandRegistry&)>& register_commands);

    // Dispatches one call and waits for its one reply (a bound that only guards against a hang).
    CommandReply call(const std::string& name, util::Json args = util::Json::object(),
                      std::chrono::seconds limit = std::chrono::seconds(120));
    std::vector<EmittedEvent> take_events();
    core::AppHandle& app() { return app_; }

private:
    core::QueueMainLoop loop_;
    core::Runtime runtime_{4, 2};
    core::AppHandle app_{core::ShellMode::Headless, loop_, runtime_};
    core::CommandRegistry registry_;
    core::Dispatcher dispatcher_{registry_, app_};
    std::mutex mutex_;
    std::vector<EmittedEvent> events_;
};

}  // namespace tavelo::testing
