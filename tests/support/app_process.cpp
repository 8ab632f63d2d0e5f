/*
 * Starts the program as a child with its own environment and output files, then watches it through
 * its log folder and exit status. The constructor spawns it; wait_exit, terminate and wait_log all
 * learn of its end through alive, which collects the status once and stores it in status_. An
 * empty status_ therefore means the child has not been collected, and the destructor relies on
 * that to decide whether to kill it. The folders are held by reference and must outlive the
 * process object.
 */
#include "tests/support/app_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace tavelo::testing {
namespace fs = std::filesystem;

std::map<std::string, std::string> app_environment(const AppFolders& folders,
                                                   const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // Splits at the first '=' only, so a value may contain more of them.
        auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // The order sets the precedence: the folders replace inherited values, and extra replaces
    // both.
    env["XDG_DATA_HOME"] = folders.data();
    env["XDG_CONFIG_HOME"] = folders.config();
    env["XDG_VIDEOS_DIR"] = folders.videos();
    env["HOME"] = folders.home();
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
}

AppProcess::AppProcess(const AppFolders& folders, const std::string& page_script,
                       std::map<std::string, std::string> extra_env, std::vector<std::string> args)
    : folders_(folders) {
    // Numbers the runs within this test process, so a second start over the same folders does not
    // truncate the first one's output.
    static std::atomic<int> runs{0};
    std::string run = std::to_string(++runs);
    stdout_path_ = (folders.root.path() / ("app-stdout-" + run + ".txt")).string();
    stderr_path_ = (folders.root.path() / ("app-stderr-" + run + ".txt")).string();
    if (!page_script.empty()) {
        extra_env["TAVELO_TEST_HOOKS"] = "1";
        extra_env["TAVELO_TEST_SCRIPT"] = page_script;
    }
    std::vector<std::string> strings;
    for (const auto& [k, v] : app_environment(folders, extra_env)) strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // Pointers are taken only once the list is complete, since a later push_back could move the
    // strings. The same holds for args, where the program's path goes in first as argv[0].
    for (auto& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string bin = tavelo_binary();
    args.insert(args.begin(), bin);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int rc = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error code instead of setting errno. Throwing here means the
    // destructor does not run, so a pid_ of -1 cannot reach kill, where it would address every
    // process it may signal.
    if (rc != 0) throw std::runtime_error("could not start " + bin);
}

AppProcess::~AppProcess() {
    // Until the status is collected the pid still belongs to this child, even if it has ended, so
    // the signal cannot hit a stranger. The waitpid then clears the zombie.
    if (!status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<std::string> AppProcess::wait_log(const std::string& marker, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        // Every round reads the files again from the top, so a marker logged before the call is
        // found too. With ec a missing folder yields no entries instead of an exception, and the
        // loop tries again.
        for (const auto& entry : fs::directory_iterator(folders_.log_dir(), ec)) {
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);)
                if (auto at = line.find(marker); at != std::string::npos)
                    return line.substr(at + marker.size());
        }
        // Once the child has ended, the wait stops early rather than using up the limit.
        if (!alive()) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

bool AppProcess::alive() {
    // A second waitpid after the child was collected would fail, and the test below would take
    // that for a running process.
    if (status_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    // Exit code 3 is stored as 3, death by SIGTERM as -15, so the sign tells the two apart.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return false;
}

std::optional<int> AppProcess::wait_exit(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // alive comes first so that the status is fetched at least once, even with a limit of zero.
    while (alive() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return status_;
}

std::optional<int> AppProcess::terminate() {
    // Signals only a child not yet collected, as its pid could be reused afterwards. If the wait
    // runs out, the child is left running for the destructor to kill.
    if (alive()) kill(pid_, SIGTERM);
    return wait_exit(std::chrono::seconds(150));
}

namespace {
// Gives an empty string when the file cannot be opened.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
}  // namespace

std::string AppProcess::log_text() const {
    std::string text;
    std::error_code ec;
    // Files are joined in directory order, which is unspecified, so lines from different files may
    // not be in time order.
    for (const auto& entry : fs::directory_iterator(folders_.log_dir(), ec)) text += read_text(entry.path());
    return text;
}

std::string AppProcess::stdout_text() const { return read_text(stdout_path_); }

std::string AppProcess::stderr_text() const { return read_text(stderr_path_); }

// A plain substring search; UndefinedBehaviorSanitizer is recognised by "runtime error:", as its
// lines do not carry its name.
bool has_sanitizer_report(const std::string& text) {
    for (const char* mark :
         {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "WARNING: ThreadSanitizer"})
        if (text.find(mark) != std::string::npos) return true;
    return false;
}

}  // namespace tavelo::testing
