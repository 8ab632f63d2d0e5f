/*
 * Names a block's source; every value except Microphone reads "System".
 */
#include "audio/audio_chunk.h"

namespace tavelo::audio::recording_state {

std::string_view device_type_name(DeviceType type) {
    return type == DeviceType::Microphone ? "Microphone" : "System";
}

}  // namespace tavelo::audio::recording_state
