/*
 * Opens a terminal window that follows today's log, and closes the ones opened before. Showing
 * works out the log path, starts the terminal and keeps its process id; hiding signals the kept
 * processes and forgets them; toggling asks whether one still runs and picks between the two. The
 * ids and the terminal's name live in one process-wide object behind a mutex, and the bound
 * commands log a failure before handing it back.
 */
#include "app/console.h"

#include "core/commands/command_registry.h"
#include "core/logging/log.h"
#include "core/logging/logging.h"
#include "platform/child_reaper.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::core::SyncExecution;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

extern char** environ;

namespace tavelo::app {
namespace {
constexpr std::string_view kLogTarget = "app_lib::console_utils";
constexpr const char* kDefaultTerminal = "x-terminal-emulator";

// The consoles we started, by process id; guarded so a show and a hide never race.
class ConsoleChildren {
public:
    Result<void> spawn(const std::string& terminal, const std::string& log_file) {
        // tail -F follows the file by name, so it keeps going when the file is missing at first or
        // replaced. The name is fixed here: an open window does not move on to the next day's
        // file.
        std::vector<std::string> args{terminal, "-e", "tail", "-F", log_file};
        // argv holds pointers into the strings of args, so args must stay unchanged until the
        // spawn; the list has to end with a null pointer.
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::lock_guard lock(mutex_);
        pid_t pid = 0;
        int rc = posix_spawnp(&pid, terminal.c_str(), nullptr, nullptr, argv.data(), environ);
        // posix_spawnp returns the error number itself, so rc is used and not errno.
        if (rc != 0) return make_error(fmt::format("{} (os error {})", std::strerror(rc), rc));
        pids_.push_back(pid);
        return {};
    }

    void terminate_all() {
        std::lock_guard lock(mutex_);
        for (pid_t pid : pids_) {
            ::kill(pid, SIGTERM);
            // A child that has ended remains a zombie until someone waits for it. Clearing the
            // list below keeps any_alive from waiting for the same id.
            platform::reap_in_background(pid);
        }
        pids_.clear();
    }

    bool any_alive() {
        std::lock_guard lock(mutex_);
        std::erase_if(pids_, [](pid_t pid) {
            int status = 0;
            pid_t rc = ::waitpid(pid, &status, WNOHANG);
            // waitpid with WNOHANG gives 0 while the child runs, its id once it has ended (which
            // also reaps it), and ECHILD when it was already reaped elsewhere; the last two drop
            // it from the list.
            return rc == pid || (rc < 0 && errno == ECHILD);
        });
        return !pids_.empty();
    }

    void set_terminal(std::string program) {
        std::lock_guard lock(mutex_);
        terminal_ = program.empty() ? kDefaultTerminal : std::move(program);
    }
    std::string terminal() {
        std::lock_guard lock(mutex_);
        return terminal_;
    }

private:
    std::mutex mutex_;
    std::vector<pid_t> pids_;
    std::string terminal_ = kDefaultTerminal;
};

ConsoleChildren& children() {
    static ConsoleChildren instance;
    return instance;
}

Result<std::string> todays_log_file() {
    auto dir = core::logging::get_log_dir_path();
    if (!dir) return std::move(dir).take_error();
    return (*dir / core::logging::log_file_name(std::chrono::system_clock::now())).string();
}

}  // namespace

Result<std::string> show_console() {
    auto log_file = todays_log_file();
    if (!log_file) return make_error("Failed to open console: " + log_file.error());
    // terminal() returns a copy and has released the mutex by the time spawn locks it; the mutex
    // is not recursive.
    if (auto started = children().spawn(children().terminal(), *log_file); !started)
        return make_error("Failed to open console: " + started.error());
    return std::string("Console opened in Terminal");
}

Result<std::string> hide_console() {
    children().terminate_all();
    return std::string("Console closed");
}

Result<std::string> toggle_console() { return console_is_open() ? hide_console() : show_console(); }

bool console_is_open() { return children().any_alive(); }

void set_console_terminal_for_tests(std::string program) { children().set_terminal(std::move(program)); }

void register_console_commands(CommandRegistry& registry) {
    auto reply = [](Result<std::string> result) -> Result<Json> {
        if (!result) {
            LOG_ERROR("{}", result.error());
            return std::move(result).take_error();
        }
        return Json(*result);
    };
    registry.bind("show_console", [reply](CommandArgs&) { return reply(show_console()); });
    registry.bind("hide_console", [reply](CommandArgs&) { return reply(hide_console()); });
    // The open-console check must not hold the window's thread.
    registry.bind(
        "toggle_console", [reply](CommandArgs&) { return reply(toggle_console()); },
        SyncExecution::BlockingPool);
}

}  // namespace tavelo::app
