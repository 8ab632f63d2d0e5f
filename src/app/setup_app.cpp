#include "app/setup_app.h"

#include "app/logging/log.h"
#include "shell/app_handle.h"

namespace tavelo {
namespace {
constexpr std::string_view kLogTarget = "app_lib";
}

void setup_app(AppHandle&) {
    LOG_INFO("Application setup complete");
}

}  // namespace tavelo
