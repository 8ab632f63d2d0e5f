#pragma once

#include "net/download.h"
#include "util/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo::whisper_engine {

class WhisperEngine;

// A download writes here and renames to the model file only once the file is complete and checked.
std::filesystem::path download_temp_path(const std::filesystem::path& models_dir, const std::string& name);
// Removes the temporary files of downloads that a process ended before they finished (killed, a power cut):
// nothing resumes from them. Called as the engine is created, before any download can start.
void remove_leftover_downloads(const std::filesystem::path& models_dir);

// Asks a running download of a catalogue model to stop and marks the model Missing. False (and nothing
// changed) when the name is not a catalogue model or no download of it is running.
bool request_download_cancel(WhisperEngine& engine, const std::string& name);

// Catalogue file name of a model the model host serves; none for the models it does not.
std::optional<std::string_view> download_file_name(std::string_view name);

// Whole percent of a download, called from the transfer's thread.
using DownloadPercent = std::function<void(std::uint8_t percent)>;

inline constexpr std::string_view kDownloadCompleted = "completed";
inline constexpr std::string_view kDownloadAlreadyInProgress = "already_in_progress";

// Fetches a model from `host_url` + "/resolve/main/" + its file name. "completed", "already_in_progress"
// (another download of the model runs; nothing done), or the error; a cancel's has kind Cancelled.
// Blocks the calling thread.
util::Result<std::string> download_model(WhisperEngine& engine, const std::string& name,
                                         const std::string& host_url, DownloadPercent callback,
                                         const net::DownloadConfig& config = net::DownloadConfig{});

// The work of one download, without the duplicate check.
util::Result<void> download_model_inner(WhisperEngine& engine, const std::string& name,
                                        const std::string& host_url, const DownloadPercent& callback,
                                        const net::DownloadConfig& config);

}  // namespace tavelo::whisper_engine
