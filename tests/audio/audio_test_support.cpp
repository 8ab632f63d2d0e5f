#include "audio_test_support.h"

#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tavelo::audio::testing {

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
    int status = pclose(pipe);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool sound_server(const char* what) {
    const char* dir = std::getenv("TAVELO_WITH_PEERS");
    return dir &&
           run_command(std::string("'") + TAVELO_CI_PEERS + "' " + what + " '" + dir + "' >/dev/null") == 0;
}

ExtraSink::ExtraSink(const std::string& name, const std::string& description) {
    std::string out;
    if (run_command("pactl load-module module-null-sink sink_name=" + name +
                        " rate=48000 sink_properties=device.description=" + description,
                    &out) == 0)
        module_ = std::atoi(out.c_str());
}

bool ExtraSink::remove() {
    if (module_ <= 0) return false;
    const bool removed = run_command("pactl unload-module " + std::to_string(module_)) == 0;
    module_ = -1;
    return removed;
}

VirtualMicPlug::~VirtualMicPlug() {
    if (other_rate_ && !unplugged_) unplug();
    if (unplugged_) plug_back();
}

bool VirtualMicPlug::unplug() {
    std::string modules;
    if (run_command("pactl list short modules", &modules) != 0) return false;
    std::istringstream lines(modules);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("module-remap-source") == std::string::npos ||
            line.find("source_name=mic") == std::string::npos)
            continue;
        if (run_command("pactl unload-module " + line.substr(0, line.find('\t'))) != 0) return false;
        unplugged_ = true;
        return true;
    }
    return false;
}

bool VirtualMicPlug::plug_back(std::uint32_t rate_hz) {
    unplugged_ = false;
    other_rate_ = rate_hz != 0;
    const std::string rate = other_rate_ ? " rate=" + std::to_string(rate_hz) : "";
    return run_command("pactl load-module module-remap-source master=micsink.monitor source_name=mic" + rate +
                       " source_properties=device.description=VirtualMic >/dev/null && pactl "
                       "set-default-source mic") == 0;
}

}  // namespace tavelo::audio::testing
