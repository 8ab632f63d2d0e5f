#pragma once

#include "core/commands/command_registry.h"

namespace tavelo::whisper_engine {

// `whisper_download_model`: fetches a model from the configured model host and reports through events.
util::Result<util::Json> download_model_command(core::CommandArgs& args);

}  // namespace tavelo::whisper_engine
