#pragma once

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::app {

// Connects the rooms at start-up, before any command runs: the managed objects, the notification server,
// the recording's hooks (transcription, tray, analytics), the recording pipeline behind the shell's
// wrappers and the live transcription status. The one place where rooms learn of each other; `register_*`
// only bind commands.
void install_hooks_and_services(core::AppHandle& app);
}  // namespace tavelo::app
