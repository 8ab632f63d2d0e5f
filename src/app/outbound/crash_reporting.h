#pragma once

#include "app/outbound/crash_report_client.h"
#include "util/result.h"

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

namespace tavelo::app::outbound {

enum class ProcessRole { Main, CrashDump };

// Start-up step 1: the crash-report client with the deployment's DSN, installed process-wide; the main
// process starts its session now. Nothing is sent when no DSN is configured.
std::unique_ptr<CrashReportGuard> start_crash_reporting(ProcessRole role);

// The running crash-dump process, as the main process holds it.
struct CrashDumpProcess {
    pid_t pid = -1;
    int socket_fd = -1;
    int lifeline_fd = -1;  // the child's standard input; it closes when this process ends
    std::filesystem::path socket_path;
};

// Start-up step 2 in the main process: starts this executable again with "--crash-reporter-server=<path>"
// (the socket in a private 0700 folder), connects to it and installs the fatal-signal handlers that ask it
// for a minidump. Install before logging, so the panic hook's crash file comes first and then chains here.
util::Result<std::shared_ptr<CrashDumpProcess>> start_crash_dump_process();

}  // namespace tavelo::app::outbound
