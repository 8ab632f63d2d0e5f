#pragma once

#include <sys/types.h>

namespace tavelo::platform {

// Collects the exit status of a child we started and do not wait for (a browser, a settings panel, a
// console window), so it leaves no zombie behind.
void reap_in_background(pid_t pid);

}  // namespace tavelo::platform
