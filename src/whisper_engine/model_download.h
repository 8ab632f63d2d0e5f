#pragma once

#include <filesystem>
#include <string>

namespace tavelo::whisper_engine {

class WhisperEngine;

// A download writes here and renames to the model file only once the file is complete and checked.
std::filesystem::path download_temp_path(const std::filesystem::path& models_dir, const std::string& name);

// Asks a running download of a catalogue model to stop and marks the model Missing. False (and nothing
// changed) when the name is not a catalogue model or no download of it is running.
bool request_download_cancel(WhisperEngine& engine, const std::string& name);

}  // namespace tavelo::whisper_engine
