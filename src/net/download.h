#pragma once

#include "net/http_post.h"
#include "util/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tavelo::net {

// Tuning of one download; the defaults are the values both model downloaders pass.
struct DownloadConfig {
    std::chrono::milliseconds chunk_timeout{60'000};
    std::chrono::milliseconds base_backoff{2'000};
    std::chrono::milliseconds progress_interval{2'000};
    std::uint64_t progress_bytes = 10ull * 1024 * 1024;
    std::uint32_t max_consecutive = 3;
    std::uint32_t max_total = 10;
};

// Called with (downloaded, total); total is 0 when unknown. Must be quick.
using DownloadProgress = std::function<void(std::uint64_t downloaded, std::uint64_t total)>;
// True when the download is to stop. Must answer at once and never wait for a lock.
using DownloadCancelled = std::function<bool()>;

// The client the model downloaders build: 30 s to connect, no overall time-out.
TransferSettings download_http_client();

// Fetches `url` into `destination` (its folder must exist), resuming with byte ranges after failures.
// Returns the bytes downloaded, or an error text; a cancellation has kind Cancelled.
// Blocks the calling thread: run it on the blocking pool.
util::Result<std::uint64_t> download_file_with_retry(const TransferSettings& client, const std::string& url,
                                                     const std::filesystem::path& destination,
                                                     const DownloadConfig& config,
                                                     const DownloadProgress& progress,
                                                     const DownloadCancelled& cancelled);

}  // namespace tavelo::net
