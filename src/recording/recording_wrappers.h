#pragma once

#include "core/commands/command_args.h"
#include "util/json.h"
#include "util/result.h"

#include <string>

namespace tavelo::core {
class CommandRegistry;
}  // namespace tavelo::core

namespace tavelo::recording {

// The argument record of `stop_recording`.
struct RecordingArgs {
    std::string save_path;
};

// start_recording, start_recording_with_devices(_and_meeting), stop_recording.
void register_recording_wrappers(core::CommandRegistry& registry);

}  // namespace tavelo::recording

namespace tavelo::core {
template <>
struct ArgDecoder<recording::RecordingArgs> {
    static util::Result<recording::RecordingArgs> decode(const util::Json& value);
};
}  // namespace tavelo::core
