#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace tavelo::database::testing {

// The variables that scripts/ci-peers exported (D-Bus session, runtime dir, keyring), or nullopt when
// TAVELO_PEERS_ENV is unset. The file is sourced by bash, so its quoting is read exactly.
inline std::optional<std::map<std::string, std::string>> peers_env() {
    const char* file = std::getenv("TAVELO_PEERS_ENV");
    if (!file || !*file) return std::nullopt;
    std::map<std::string, std::string> vars;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("export ", 0) != 0) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = line.substr(7, eq - 7);
        std::string command = "bash -c 'source \"$0\" && printf %s \"$" + name + "\"' '" + file + "'";
        std::string value;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            std::size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) value.append(buffer, n);
            pclose(pipe);
        }
        vars[name] = value;
    }
    return vars;
}

}  // namespace tavelo::database::testing
