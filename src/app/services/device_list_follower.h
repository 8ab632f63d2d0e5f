#pragma once

// The pages hear when the sound server's list of devices changes: the event `audio-devices-changed`
// (no payload) after a device was added or removed, so a page that says a microphone is missing follows
// one plugged in or pulled out. The core's device monitor watches only a running recording's devices.

#include <string_view>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::app {

inline constexpr std::string_view kAudioDevicesChangedEvent = "audio-devices-changed";

// Starts telling the pages, once per process; later calls do nothing. The first listing a page asks for
// starts it, so a program whose pages never list devices never subscribes to the sound server.
void follow_device_list(core::AppHandle& app);

}  // namespace tavelo::app
