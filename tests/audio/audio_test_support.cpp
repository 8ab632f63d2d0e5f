/*
 * Helpers for audio tests that run against a real sound server, controlled with pactl.
 * load_peers_env sets the environment that reaches the server, and the commands started through
 * run_command inherit it, so it has to come first where the variables are not set already.
 * ExtraSink and VirtualMicPlug load and unload server modules, remember what they changed and undo
 * it when destroyed.
 */
#include "audio_test_support.h"

#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tavelo::audio::testing {

// Lines that are not "export NAME=value" are skipped, and a variable already set is overwritten.
// An empty variable or a file that cannot be opened also gives false.
bool load_peers_env() {
    const char* path = std::getenv("TAVELO_PEERS_ENV");
    if (!path || !*path) return false;
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string prefix = "export ";
        if (line.rfind(prefix, 0) != 0) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = line.substr(prefix.size(), eq - prefix.size());
        std::string value = line.substr(eq + 1);
        // The file quotes with printf %q; our paths need at most backslash removal.
        std::string unquoted;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            else if (value[i] == '\'')
                continue;
            unquoted += value[i];
        }
        setenv(name.c_str(), unquoted.c_str(), 1);
    }
    return true;
}

int run_command(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // The output is read to its end before this wait; a command with more output than the pipe
    // holds would otherwise block and never exit.
    int status = pclose(pipe);
    if (output) *output = out;
    // A command ended by a signal has no exit status and gives -1, as does a pipe that could not
    // be opened.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool sound_server(const char* what) {
    const char* dir = std::getenv("TAVELO_WITH_PEERS");
    return dir &&
           run_command(std::string("'") + TAVELO_CI_PEERS + "' " + what + " '" + dir + "' >/dev/null") == 0;
}

ExtraSink::ExtraSink(const std::string& name, const std::string& description) {
    std::string out;
    // pactl prints the new module's index, which remove() needs later. The name and description go
    // into the shell unquoted, so each must be a single plain word.
    if (run_command("pactl load-module module-null-sink sink_name=" + name +
                        " rate=48000 sink_properties=device.description=" + description,
                    &out) == 0)
        module_ = std::atoi(out.c_str());
}

bool ExtraSink::remove() {
    if (module_ <= 0) return false;
    const bool removed = run_command("pactl unload-module " + std::to_string(module_)) == 0;
    // Forgotten even when unloading failed, so the destructor does not try again.
    module_ = -1;
    return removed;
}

namespace {
// The module of the peers' remap source named `source`; empty when none is loaded.
std::string remap_module(const std::string& source) {
    std::string modules;
    if (run_command("pactl list short modules", &modules) != 0) return {};
    std::istringstream lines(modules);
    const std::string argument = "source_name=" + source;
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(argument);
        if (line.find("module-remap-source") == std::string::npos || at == std::string::npos) continue;
        // The name must end here: looking for "mic" also hits "source_name=mic_flipped", where the
        // next character is "_". The end of the line counts as a space.
        const char after = at + argument.size() < line.size() ? line[at + argument.size()] : ' ';
        // The fields are separated by tabs and the module's index is the first.
        if (after == ' ' || after == '\t') return line.substr(0, line.find('\t'));
    }
    return {};
}
}  // namespace

// After plug_back(16000) the source is "mic" at another rate: the first flip gives "mic_flipped"
// in the peers' format, the second "mic" again. After a single flip, one is enough.
VirtualMicPlug::~VirtualMicPlug() {
    // A flip back from the peers' own name at another format goes through the other name first.
    for (int flips = 0; !unplugged_ && (source_ != "mic" || other_rate_) && flips < 2; ++flips)
        if (!flip(0, 0)) break;
    // other_rate_ is still set here only when a flip gave up before switching, so the module is
    // unloaded and loaded afresh instead.
    if (other_rate_ && !unplugged_) unplug();
    if (unplugged_) plug_back();
}

bool VirtualMicPlug::unplug() {
    const std::string module = remap_module(source_);
    if (module.empty() || run_command("pactl unload-module " + module) != 0) return false;
    unplugged_ = true;
    // plug_back always loads under this name, even if the source unplugged was "mic_flipped".
    source_ = "mic";
    return true;
}

bool VirtualMicPlug::plug_back(std::uint32_t rate_hz) {
    unplugged_ = false;
    other_rate_ = rate_hz != 0;
    const std::string rate = other_rate_ ? " rate=" + std::to_string(rate_hz) : "";
    return run_command("pactl load-module module-remap-source master=micsink.monitor source_name=mic" + rate +
                       " source_properties=device.description=VirtualMic >/dev/null && pactl "
                       "set-default-source mic") == 0;
}

bool VirtualMicPlug::flip(std::uint32_t rate_hz, std::uint16_t channels) {
    // Looked up before the new source loads. Both exist for a moment, so they need different
    // names, and the two names take turns.
    const std::string old_module = remap_module(source_);
    if (old_module.empty()) return false;
    const std::string source = source_ == "mic" ? "mic_flipped" : "mic";
    const std::string format =
        rate_hz != 0 ? " rate=" + std::to_string(rate_hz) + " channels=" + std::to_string(channels) : "";
    if (run_command("pactl load-module module-remap-source master=micsink.monitor source_name=" + source +
                    format + " source_properties=device.description=VirtualMic >/dev/null") != 0)
        return false;
    // Recorded as soon as the new source exists, so that the destructor starts from it even if the
    // next command fails.
    source_ = source;
    other_rate_ = rate_hz != 0;
    // The default moves to the new source before the old one goes.
    return run_command("pactl set-default-source " + source + " && pactl unload-module " + old_module) == 0;
}

}  // namespace tavelo::audio::testing
