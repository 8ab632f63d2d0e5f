/*
 * Binds three commands that let the page write a log line, ask for the log folder and open it. A
 * page's line passes through the length cap and then goes to the macro for its level; the folder
 * commands return a failed path lookup as it is.
 */
#include "app/logging/logging_commands.h"

#include "core/commands/command_registry.h"
#include "core/logging/logging.h"
#include "platform/opener.h"

using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::app {
namespace {

constexpr std::string_view kLogTarget = "frontend";
constexpr std::size_t kMaxFrontendMessageBytes = 8 * 1024;

// A page's line is cut at 8 KB; its control characters are escaped with those of every log line.
std::string cap_frontend_message(std::string_view message) {
    // The limit counts bytes, 8192 of them, and the ellipsis comes on top, so a cut message ends
    // slightly longer than the limit while one of exactly 8192 bytes passes whole.
    if (message.size() <= kMaxFrontendMessageBytes) return std::string(message);
    return std::string(message.substr(0, kMaxFrontendMessageBytes)) + "…";
}

void write_frontend_log(const std::string& level, const std::string& message) {
    std::string clean = cap_frontend_message(message);
    // The text is an argument of a fixed {} format, so braces in it are not read as placeholders.
    // An unknown level is still logged, as a warning, with the level capped like the message.
    if (level == "error")
        LOG_ERROR("{}", clean);
    else if (level == "warn")
        LOG_WARN("{}", clean);
    else if (level == "info")
        LOG_INFO("{}", clean);
    else if (level == "debug")
        LOG_DEBUG("{}", clean);
    else if (level == "trace")
        LOG_TRACE("{}", clean);
    else
        LOG_WARN("Unknown log level '{}': {}", cap_frontend_message(level), clean);
}

}  // namespace

void register_logging_commands(CommandRegistry& registry) {
    registry.bind("write_frontend_log", [](CommandArgs& args) -> Result<Json> {
        auto level = args.required<std::string>("level");
        auto message = args.required<std::string>("message");
        write_frontend_log(level, message);
        return Json(nullptr);
    });
    registry.bind("get_log_directory", [](CommandArgs&) -> Result<Json> {
        auto dir = core::logging::get_log_dir_path();
        if (!dir) return std::move(dir).take_error();
        return Json(dir->string());
    });
    registry.bind("open_log_folder", [](CommandArgs&) -> Result<Json> {
        auto dir = core::logging::get_log_dir_path();
        if (!dir) return std::move(dir).take_error();
        auto opened = platform::open_path(*dir);
        if (!opened) return make_error("Failed to open log folder: " + opened.error());
        return Json(nullptr);
    });
}

}  // namespace tavelo::app
