#pragma once

#include "util/json.h"
#include "util/result.h"

#include <string>

namespace tavelo {
class CommandRegistry;

// The argument record of `stop_recording`.
struct RecordingArgs {
    std::string save_path;
};

template <class T>
struct ArgDecoder;
template <>
struct ArgDecoder<RecordingArgs> {
    static Result<RecordingArgs> decode(const Json& value);
};

// start_recording, start_recording_with_devices(_and_meeting), stop_recording.
void register_recording_wrappers(CommandRegistry& registry);

}  // namespace tavelo
