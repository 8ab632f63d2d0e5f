#pragma once

#include "app/outbound/crash_dump_protocol.h"

#include <string>

namespace tavelo::app::outbound {

// A minidump of the crashed process `request.pid`, read from outside with ptrace and process_vm_readv:
// system info, exception, thread list (the crashing thread with its registers and stack; the others as far
// as ptrace can stop them), module list with build ids, and the memory maps. x86-64 only.
std::string write_minidump(const CrashDumpRequest& request);

}  // namespace tavelo::app::outbound
