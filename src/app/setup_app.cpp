#include "app/setup_app.h"

#include "app/logging/log.h"
#include "app/logging/panic_hook.h"
#include "database/database_setup.h"
#include "shell/app_handle.h"

#include <fmt/format.h>

namespace tavelo {
namespace {
constexpr std::string_view kLogTarget = "app_lib";
}

void setup_app(AppHandle& app) {
    LOG_INFO("Application setup complete");

    // Blocking on purpose: no command may reach the data store before AppState exists.
    if (auto opened = db::initialize_database_on_startup(app); !opened)
        logging::panic_hook::panic(fmt::format("Failed to initialize database: {:?}", opened.error()));
}

}  // namespace tavelo
