#pragma once

#include "parakeet_engine/parakeet_engine.h"
#include "util/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tavelo::parakeet_engine {

// Called with the overall whole percent: below 100 until the model is complete, then 100 once.
using DownloadPercent = std::function<void(std::uint8_t)>;

enum class DownloadOutcome { Downloaded, AlreadyRunning };

// The repository a model comes from: "-v2-" names from the v2 repository, all others from v3.
std::string repository_name(const std::string& model_name);
// Expected bytes of each of the model's four files, in download order.
std::vector<std::uint64_t> file_weights(const std::string& model_name, QuantizationType quantization);
// The whole percent after `received` of `total` weighted bytes, held at 99 until the end.
std::uint8_t overall_percent(std::uint64_t received, std::uint64_t total);

// Where a download collects its files before the folder is moved into place.
std::filesystem::path download_temp_dir(const std::filesystem::path& models_dir, const std::string& name);
// Removes the temporary folders of downloads that a process ended before they finished (killed, a power
// cut): nothing resumes from them. Called as the engine is created, before any download can start.
void remove_leftover_downloads(const std::filesystem::path& models_dir);

// Where the files come from and the digests they must have.
struct DownloadSource {
    std::string host_url;  // the address in front of the repository names
    // "<repository>/<file>=<sha256 hex>" entries separated by white space; files without one are checked
    // by their format only.
    std::string pinned_sha256;
};

// The pinned digest of `repository`/`file`, lower case; empty when none is given.
std::string pinned_digest(const std::string& pins, const std::string& repository, const std::string& file);

// Fetches the model's four files from `host_url`/<repository>/resolve/main/<file>, checks them and moves
// the folder into place. A second request for a model whose download runs answers AlreadyRunning.
util::Result<DownloadOutcome> download_model(ParakeetEngine& engine, const std::string& name,
                                             const DownloadSource& source, DownloadPercent on_progress);

// Stops a running download of `name`, which then removes its temporary folder; an installed model is
// never touched. Waits briefly so the download reaches its next cancellation test.
void cancel_download(ParakeetEngine& engine, const std::string& name);

}  // namespace tavelo::parakeet_engine
