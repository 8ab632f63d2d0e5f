/*
 * Opens the desktop's settings program at the panel that matches a pane name sent by a page. The
 * name is looked up in a fixed table, joined with the program's name into a command line, and
 * started as a separate process that is not waited for. An unknown pane or a missing program
 * counts as success with a log line; other start failures reach the page as errors.
 */
#include "app/system_settings.h"

#include "core/commands/command_registry.h"
#include "core/logging/log.h"
#include "platform/child_reaper.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

extern char** environ;

namespace tavelo::app {
namespace {
constexpr std::string_view kLogTarget = "app_lib::utils";
constexpr const char* kDefaultSettingsProgram = "gnome-control-center";

// Guards g_program, which the test setter may replace while a command reads it; readers therefore
// get a copy.
std::mutex g_program_mutex;
std::string g_program = kDefaultSettingsProgram;

std::string settings_program() {
    std::lock_guard lock(g_program_mutex);
    return g_program;
}

// The privacy panes the pages name, mapped to the GNOME settings panel of the same purpose.
const std::map<std::string, std::string>& pane_panels() {
    static const std::map<std::string, std::string> kPanels = {
        {"Privacy_Microphone", "microphone"},
        {"Privacy_Camera", "camera"},
        {"Privacy_ScreenCapture", "sharing"},
    };
    return kPanels;
}

// The command needs at least one element, the program. The raw error number goes out through
// spawn_error because the result carries only text.
Result<void> spawn_detached(const std::vector<std::string>& command, int& spawn_error) {
    // posix_spawnp wants writable char pointers, hence the copy. argv points into these strings,
    // so args must stay unchanged until the call returns.
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    // The list ends with a null pointer: two arguments make three entries.
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Searches PATH for the program and returns the error number itself instead of setting errno.
    int rc = posix_spawnp(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ);
    spawn_error = rc;
    if (rc != 0) return make_error(fmt::format("{} (os error {})", std::strerror(rc), rc));
    // A finished child stays a zombie until someone waits for it, and this call does not block to
    // do so.
    platform::reap_in_background(pid);
    return {};
}

}  // namespace

std::optional<std::vector<std::string>> settings_command_for_pane(const std::string& pane) {
    auto it = pane_panels().find(pane);
    if (it == pane_panels().end()) return std::nullopt;
    // "Privacy_Camera" gives {"gnome-control-center", "camera"} with the default program.
    return std::vector<std::string>{settings_program(), it->second};
}

Result<void> open_system_settings(const std::string& pane) {
    auto command = settings_command_for_pane(pane);
    if (!command) {
        LOG_INFO("No system settings pane for \"{}\" on this desktop", pane);
        return {};
    }
    int spawn_error = 0;
    if (auto started = spawn_detached(*command, spawn_error); !started) {
        // ENOENT means the program was not found, as on a desktop without GNOME settings, so the
        // page gets no error.
        if (spawn_error == ENOENT) {
            LOG_INFO("No system settings tool for \"{}\" on this desktop", pane);
            return {};
        }
        return make_error("Failed to open system settings: " + started.error());
    }
    return {};
}

void set_settings_program_for_tests(std::string program) {
    std::lock_guard lock(g_program_mutex);
    // An empty name restores the default, which lets a test undo its change.
    g_program = program.empty() ? kDefaultSettingsProgram : std::move(program);
}

void register_system_settings_commands(CommandRegistry& registry) {
    registry.bind("open_system_settings", [](CommandArgs& args) -> Result<Json> {
        auto pane = args.required<std::string>("preferencePane");
        auto opened = open_system_settings(pane);
        if (!opened) return std::move(opened).take_error();
        // A page gets null both when the panel was started and when there was nothing to open.
        return Json(nullptr);
    });
}

}  // namespace tavelo::app
