/*
 * Downloads a model to a temporary name, checks it there and renames it into place. The engine
 * holds what the threads share: the catalogue map with the statuses, the set of active downloads
 * and the set of pending cancels, each locked separately. `download_model` registers the name,
 * runs `download_model_inner` and then clears the name from both sets. A cancel is only a mark in
 * the pending set, which the transfer polls and the inner function checks again before it accepts
 * the file.
 */
#include "whisper_engine/model_download.h"

#include "core/logging/log.h"
#include "platform/directories.h"
#include "platform/held_path.h"
#include "util/text.h"
#include "whisper_engine/model_catalogue.h"
#include "whisper_engine/model_file.h"
#include "whisper_engine/text_utils.h"
#include "whisper_engine/whisper_engine.h"

#include <array>
#include <utility>

using tavelo::util::ErrorKind;
using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;
namespace text = tavelo::util::text;

namespace tavelo::whisper_engine {
namespace {
constexpr std::string_view kLogTarget = "app_lib::whisper_engine";
constexpr std::uint64_t kMinCompleteBytes = 2 * kBytesPerMib;
constexpr double kBytesPerMb = 1048576.0;

// The quantized tiny and base models are not published by the model host.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kDownloadSources = {{
    {"tiny", "ggml-tiny.bin"},
    {"base", "ggml-base.bin"},
    {"small", "ggml-small.bin"},
    {"medium", "ggml-medium.bin"},
    {"large-v3", "ggml-large-v3.bin"},
    {"small-q5_0", "ggml-small-q5_0.bin"},
    {"medium-q5_0", "ggml-medium-q5_0.bin"},
    {"large-v3-q5_0", "ggml-large-v3-q5_0.bin"},
    {"large-v3-turbo", "ggml-large-v3-turbo.bin"},
    {"large-v3-turbo-q5_0", "ggml-large-v3-turbo-q5_0.bin"},
}};

std::string path_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

std::uint8_t percent_of(std::uint64_t received, std::uint64_t total) {
    // A total of zero would mean a division by zero, so it reports 0.
    if (total == 0) return 0;
    double percent = static_cast<double>(received) / static_cast<double>(total) * 100.0;
    // The fraction is cut off, so 50 of 300 gives 16. The result may pass 100 if more arrives than
    // announced; the cap at 255 keeps the conversion within the range of the type.
    return percent >= 255.0 ? 255 : static_cast<std::uint8_t>(percent);
}

// Status changes from the transfer's thread must never wait: a load may hold the map for a long time.
void try_set_downloading(Guarded<CatalogueMap>& models, const std::string& name, std::uint8_t percent) {
    std::unique_lock lock(models.mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        LOG_DEBUG("Skipped model status update — write lock contended");
        return;
    }
    // A name that the map lacks is not added. An update skipped above is made up for by the next
    // progress report.
    if (auto it = models.value.find(name); it != models.value.end())
        it->second.status = ModelStatus::downloading(percent);
}

// The finished file must be a whole model of this catalogue entry before it takes the model's name.
Result<void> check_downloaded_file(const CatalogueEntry& entry, const std::filesystem::path& path) {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) return make_error("Downloaded file cannot be read: " + ec.message());
    // The size is cut to whole MiB before the comparison. For "tiny" the gate is 35, so 36,700,160
    // bytes pass and one byte less counts as 34 and is refused.
    if (size < kMinCompleteBytes || size / kBytesPerMib < size_gate_mib(entry)) {
        return make_error(fmt::format("Downloaded file is too small: {} bytes, expected at least {} MB", size,
                                      size_gate_mib(entry)));
    }
    // The content is read only once the size is plausible, first for the magic and then for the
    // layout.
    if (auto magic = validate_model_file(path); !magic) return std::move(magic).take_error();
    auto layout = check_model_layout(path);
    if (layout.check != LayoutCheck::Valid)
        return make_error("Downloaded file is not a valid model: " + layout.detail);
    return ok_result();
}

// Uses the overload that does not throw, so a failed removal cannot take the place of the error
// the caller is about to return.
void remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace

// For "tiny" this is "ggml-tiny.bin.download". It lies in the same folder as the finished model,
// so the last step is a rename and not a copy.
std::filesystem::path download_temp_path(const std::filesystem::path& models_dir, const std::string& name) {
    return models_dir / (model_file_name(name) + ".download");
}

// Goes through the names of the catalogue and not through the folder, so files with other names
// are left alone.
void remove_leftover_downloads(const std::filesystem::path& models_dir) {
    for (const auto& entry : kCatalogue) {
        const auto temp = download_temp_path(models_dir, std::string(entry.name));
        std::error_code ec;
        // The status is that of the entry itself, not of a link's target, so a symbolic link is
        // skipped just as an absent file is.
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(temp, ec))) continue;
        // Another process's download of it is alive while it holds the file's lock.
        if (platform::remove_unless_held(temp))
            LOG_INFO("Removed the unfinished download of model {}", entry.name);
    }
}

// Returns true once the mark is set, not when the transfer has ended; false means an unknown model
// or one without an active download.
bool request_download_cancel(WhisperEngine& engine, const std::string& name) {
    if (!find_catalogue_entry(name)) return false;
    {
        auto& active = *engine.active_downloads();
        std::shared_lock lock(active.mutex);
        if (!active.value.contains(name)) return false;
    }
    {
        auto& pending = *engine.pending_cancel();
        std::unique_lock lock(pending.mutex);
        pending.value.insert(name);
    }
    // Set here so that readers of the status need not wait until the transfer notices the mark.
    engine.set_status(name, ModelStatus::missing());
    return true;
}

// The catalogue has models that this table lacks, such as "tiny-q5_0"; for those the result is
// empty and the download is refused as unsupported.
std::optional<std::string_view> download_file_name(std::string_view name) {
    for (const auto& [model, file] : kDownloadSources)
        if (model == name) return file;
    return std::nullopt;
}

Result<std::string> download_model(WhisperEngine& engine, const std::string& name,
                                   const std::string& host_url, DownloadPercent callback,
                                   const net::DownloadConfig& config) {
    LOG_INFO("Starting download for model: {}", name);
    auto active = engine.active_downloads();
    {
        std::unique_lock lock(active->mutex);
        // The insertion tests and registers the name in one step under the lock, so of two
        // simultaneous requests only one goes on.
        if (!active->value.insert(name).second) {
            LOG_INFO("Download already in progress for model: {}, ignoring duplicate request", name);
            // A duplicate request is a success with its own text, so a caller has to compare the
            // text to know that this call downloaded nothing.
            return std::string(kDownloadAlreadyInProgress);
        }
    }
    // The result is kept until both sets are cleared, so a failed download releases its name as
    // well.
    auto result = download_model_inner(engine, name, host_url, callback, config);
    {
        std::unique_lock lock(active->mutex);
        active->value.erase(name);
        LOG_INFO("Removed '{}' from active downloads", name);
    }
    // A cancel that arrived as the download ended must not stop the next download of this model.
    {
        auto& pending = *engine.pending_cancel();
        std::unique_lock lock(pending.mutex);
        pending.value.erase(name);
    }
    if (!result) return std::move(result).take_error();
    return std::string(kDownloadCompleted);
}

Result<void> download_model_inner(WhisperEngine& engine, const std::string& name, const std::string& host_url,
                                  const DownloadPercent& callback, const net::DownloadConfig& config) {
    auto pending_cancel = engine.pending_cancel();
    {
        // Only a stale cancel of this model is dropped; other models' cancels stay.
        std::unique_lock lock(pending_cancel->mutex);
        pending_cancel->value.erase(name);
    }

    auto file_name = download_file_name(name);
    const CatalogueEntry* entry = find_catalogue_entry(name);
    // Both tables have to know the name: one gives the file on the host, the other the size to
    // check against. This comes before the URL and the paths are built, so they contain only known
    // names.
    if (!file_name || !entry) return make_error(fmt::format("Unsupported model: {}", text::echoed(name)));
    if (host_url.empty()) return make_error(ErrorKind::NotConfigured, "Model downloads are not configured");
    // The slash is added here, so `host_url` should come without one at its end.
    const std::string url = fmt::format("{}/resolve/main/{}", host_url, *file_name);
    LOG_INFO("Model URL for {}: {}", name, url);

    const auto& models_dir = engine.models_dir();
    const auto destination = models_dir / model_file_name(name);
    const auto temp = download_temp_path(models_dir, name);
    LOG_INFO("Downloading to file path: {}", path_text(destination));

    std::error_code ec;
    // An error while looking also counts as absent; the attempt to create the folder then supplies
    // the error that is reported.
    if (!std::filesystem::exists(models_dir, ec)) {
        if (auto created = platform::create_private_dirs(models_dir); !created)
            return make_error("Failed to create models directory: " + created.error());
    }

    // Held until the file has its name or is gone, so another launch's clean-up leaves it alone.
    auto held = platform::HeldPath::hold(temp, platform::PathKind::File);
    // No status has been changed up to this point, so a refusal here leaves the catalogue map as
    // it was.
    if (!held) return make_error(fmt::format("Cannot download model {}: {}", name, held.error()));

    auto available_models = engine.available_models();
    engine.set_status(name, ModelStatus::downloading(0));

    LOG_INFO("Creating HTTP client and starting download with retry support...");
    const auto client = net::download_http_client();
    if (callback) callback(0);

    // The lambda borrows `callback` by reference, so it must not be kept beyond this call.
    auto progress = [available_models, name, &callback](std::uint64_t received, std::uint64_t total) {
        const std::uint8_t percent = percent_of(received, total);
        LOG_INFO("Download progress: {}% ({:.1f} MB / {:.1f} MB)", percent,
                 static_cast<double>(received) / kBytesPerMb, static_cast<double>(total) / kBytesPerMb);
        try_set_downloading(*available_models, name, percent);
        if (callback) callback(percent);
    };
    auto cancelled = [pending_cancel, name] {
        // Polled during the transfer, so it does not wait for the lock. A busy lock counts as not
        // cancelled; the mark stays in the set for the next poll.
        std::shared_lock lock(pending_cancel->mutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            LOG_DEBUG("Skipped cancellation check — read lock contended");
            return false;
        }
        return pending_cancel->value.contains(name);
    };

    auto transferred = net::download_file_with_retry(client, url, temp, config, progress, cancelled);
    if (!transferred) {
        // Nothing resumes from a partial file later, so it is not kept.
        remove_quietly(temp);
        return std::move(transferred).take_error();
    }
    // A cancel that came after the last chunk still wins: the user asked for no model.
    bool cancelled_late = false;
    {
        // Here the lock is waited for, because a mark that the last poll missed would not be
        // noticed afterwards.
        std::shared_lock lock(pending_cancel->mutex);
        cancelled_late = pending_cancel->value.contains(name);
    }
    if (cancelled_late) {
        remove_quietly(temp);
        return make_error(ErrorKind::Cancelled, "Download cancelled by user");
    }
    // Unlike the failures around it, this one removes nothing: the held file is gone, and whatever
    // has that name now need not belong to this download.
    if (!held->still_there())
        return make_error(ErrorKind::InvalidFile, "The unfinished download was removed while it ran");
    // The check runs under the temporary name, so a refused file does not replace a model already
    // at the destination.
    if (auto checked = check_downloaded_file(*entry, temp); !checked) {
        LOG_ERROR("Downloaded file for model {} was refused: {}", name, checked.error());
        remove_quietly(temp);
        return make_error(ErrorKind::InvalidFile, checked.error());
    }
    std::filesystem::rename(temp, destination, ec);
    if (ec) {
        remove_quietly(temp);
        return make_error("Failed to move downloaded file into place: " + ec.message());
    }
    LOG_INFO("Download completed for model: {}", name);

    // While the callback gets 100 the status is still downloading; the model becomes available
    // only below, so code that reacts to 100 cannot count on it yet.
    engine.set_status(name, ModelStatus::downloading(100));
    if (callback) callback(100);
    {
        // Waits for the lock, unlike the progress updates: no later report would make up for a
        // skipped change, and the model would stay listed as downloading. The callback has already
        // returned by then, so it never runs under this lock.
        std::unique_lock lock(available_models->mutex);
        if (auto it = available_models->value.find(name); it != available_models->value.end()) {
            it->second.status = ModelStatus::available();
            it->second.path = destination;
        }
    }
    return ok_result();
}

}  // namespace tavelo::whisper_engine
