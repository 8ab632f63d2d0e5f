#pragma once

#include <string>

namespace tavelo::app::outbound {

// The crash-dump role: serves the parent on `socket_path` (only the parent may connect), writes a minidump
// when it reports a crash and sends it with a crash event through the process-wide crash-report client,
// waiting up to 5 s. Returns the exit status: 0 once the parent is gone (standard input closes or the parent
// changes), 1 when the socket cannot be served.
int run_crash_dump_server(const std::string& socket_path);

}  // namespace tavelo::app::outbound
