#pragma once

#include "platform/hardware_profile.h"

namespace tavelo::whisper_engine {

// The process-wide profile the engine tunes itself by: detected once, on the first read from any thread,
// then constant.
const platform::HardwareProfile& HARDWARE_PROFILE();

}  // namespace tavelo::whisper_engine
