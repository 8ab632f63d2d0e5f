/*
 * Downloads a model's files into a hidden folder beside the installed models, checks each file,
 * and moves the folder into place once all have passed. download_model() registers the download
 * with the engine and receives a stop flag, which the transfer polls and cancel_download() asks
 * the engine to raise. Progress goes both to the caller's callback and to the engine's model
 * status. On failure the temporary folder is removed and the status put right, and the
 * registration ends either way.
 */
#include "parakeet_engine/model_download.h"

#include "core/logging/log.h"
#include "net/download.h"
#include "parakeet_engine/decoded_text.h"
#include "platform/file_sha256.h"
#include "platform/held_path.h"
#include "util/ascii.h"
#include "util/text.h"

#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

using tavelo::util::ascii_lower;
using tavelo::util::ErrorKind;
using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;
namespace text = tavelo::util::text;

namespace tavelo::parakeet_engine {

using whisper_engine::ModelStatus;

namespace {
constexpr std::string_view kLogTarget = "app_lib::parakeet_engine::download";
constexpr double kMib = 1'048'576.0;
// How long cancel_download() pauses before it returns; it does not wait for the download to have
// ended.
constexpr auto kCancelGrace = std::chrono::milliseconds(100);

// An ONNX model is a protobuf message that begins with its IR version (field 1, a small varint).
Result<void> check_onnx_file(const std::filesystem::path& path) {
    // 0x08 is the protobuf tag of field 1 as a varint (1 << 3 | 0), and a second byte from 1 to
    // 0x7F is a varint of one byte. A web page starting with "<" (0x3C) fails, and so does a file
    // that cannot be opened, as it yields no bytes.
    std::ifstream in(path, std::ios::binary);
    unsigned char head[2] = {0, 0};
    in.read(reinterpret_cast<char*>(head), 2);
    if (in.gcount() < 2 || head[0] != 0x08 || head[1] == 0 || head[1] > 0x7F)
        return make_error("the downloaded file is not an ONNX model");
    return ok_result();
}

// Uses the same parser that builds the token table, so a file without "<blk>" is refused now and
// not when the model is loaded. A file that cannot be opened reads as empty and fails for the same
// reason.
Result<void> check_vocabulary_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    const std::string bytes = content.str();
    if (!text::is_valid_utf8(bytes)) return make_error("the downloaded vocabulary is not UTF-8 text");
    if (auto vocab = parse_vocabulary(bytes); !vocab)
        return make_error("the downloaded vocabulary does not read: " + vocab.error());
    return ok_result();
}

Result<std::string> sha256_of(const std::filesystem::path& path) {
    auto digest = platform::file_sha256_hex(path);
    if (!digest) return make_error("cannot read the downloaded file");
    return std::move(*digest);
}

// Tests run from cheap to costly: size, then digest, then form. An empty `digest` means none is
// pinned, and the hash is skipped.
Result<void> check_file(const std::filesystem::path& path, const std::string& file,
                        const std::string& digest) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return make_error("the downloaded file cannot be read: " + ec.message());
    if (size == 0) return make_error("the downloaded file is empty");
    if (!digest.empty()) {
        auto actual = sha256_of(path);
        if (!actual) return std::move(actual).take_error();
        if (*actual != digest) return make_error("the downloaded file does not match its pinned digest");
    }
    // Any name other than vocab.txt is held to the ONNX form, so a new kind of file needs its own
    // branch here.
    return file == "vocab.txt" ? check_vocabulary_file(path) : check_onnx_file(path);
}

// Moves the checked folder to the model's place, replacing whatever was there.
Result<void> install_folder(const std::filesystem::path& temp, const std::filesystem::path& folder) {
    std::error_code ec;
    // A rename cannot replace a folder that has content, so the old one goes first. remove_all()
    // does not count a missing folder as an error, which covers a first install.
    std::filesystem::remove_all(folder, ec);
    if (ec) return make_error(fmt::format("Failed to replace model directory: {}", ec.message()));
    std::filesystem::rename(temp, folder, ec);
    if (ec) return make_error(fmt::format("Failed to move model directory into place: {}", ec.message()));
    return ok_result();
}

// Does the work between registration and clean-up. It returns on the first error and leaves the
// temporary folder and the status to download_model().
Result<void> download_model_inner(ParakeetEngine& engine, const std::string& name,
                                  const DownloadSource& source, const DownloadPercent& on_progress,
                                  const std::shared_ptr<std::atomic<bool>>& stop) {
    // The catalogue is fixed, as the Whisper one is: a download before any model list fills the map first.
    if (!engine.catalogue_entry(name)) engine.discover_models();
    auto entry = engine.catalogue_entry(name);
    if (!entry) return make_error(fmt::format("Model {} not found", text::echoed(name)));
    // From here on an error return leaves the status at downloading until download_model()
    // corrects it.
    engine.set_status(name, ModelStatus::downloading(0));
    if (source.host_url.empty())
        return make_error(ErrorKind::NotConfigured, "Parakeet model downloads are not configured");

    const auto files = model_files(entry->quantization);
    const auto weights = file_weights(name, entry->quantization);
    const std::string repository = repository_name(name);
    const std::string base = fmt::format("{}/{}", source.host_url, repository);
    const auto folder = engine.models_dir() / name;
    const auto temp = download_temp_dir(engine.models_dir(), name);
    // A dead process's leftover goes; the folder is then held until it is the model's or is gone, so
    // another launch's clean-up leaves it alone.
    platform::remove_unless_held(temp);
    auto held = platform::HeldPath::hold(temp, platform::PathKind::Folder);
    if (!held) return make_error(fmt::format("Cannot download model {}: {}", name, held.error()));

    auto client = net::download_http_client();
    // The expected sizes serve only as the 100% mark for progress; they are not compared with what
    // arrives.
    std::uint64_t total = 0;
    for (auto w : weights) total += w;
    std::uint64_t completed = 0;
    LOG_INFO("Starting weighted download for {} files, total size: {:.2f} MB", files.size(),
             static_cast<double>(total) / kMib);

    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& file = files[i];
        const std::string url = fmt::format("{}/resolve/main/{}", base, file);
        const auto destination = temp / file;
        LOG_INFO("Downloading file {}/{}: {}", i + 1, files.size(), file);
        // Bytes of the files already finished, to which this file's own count is added.
        const std::uint64_t before = completed;
        auto progress = [&](std::uint64_t received, std::uint64_t) {
            const std::uint8_t percent = overall_percent(before + received, total);
            if (on_progress) on_progress(percent);
            // Tries the engine's status without waiting, so the transfer is not held up; a skipped
            // percentage is made good by a later one.
            if (!engine.try_set_status(name, ModelStatus::downloading(percent)))
                LOG_DEBUG("Skipped model status update — write lock contended");
        };
        auto cancelled = [&stop] { return stop->load(); };
        auto received = net::download_file_with_retry(client, url, destination, net::DownloadConfig{},
                                                      progress, cancelled);
        // Keeps the kind and code of the network error, so that callers can still tell the causes
        // apart under the new message.
        if (!received)
            return make_error(received.error_kind(), received.error_code(),
                              fmt::format("Failed to download {}: {}", file, received.error()));
        // Tested before the file is opened, so a folder that vanished gets its own message instead
        // of a failed read.
        if (!held->still_there())
            return make_error(
                ErrorKind::InvalidFile,
                fmt::format("Failed to download {}: the unfinished download was removed while it ran", file));
        if (auto checked =
                check_file(destination, file, pinned_digest(source.pinned_sha256, repository, file));
            !checked)
            return make_error(ErrorKind::InvalidFile,
                              fmt::format("Failed to download {}: {}", file, checked.error()));
        // Adds the bytes really received, not the expected size, and only after the file has
        // passed its check.
        completed += *received;
        LOG_INFO("Completed download: {} ({:.2f} MB, overall progress: {:.1f}%)", file,
                 static_cast<double>(*received) / kMib,
                 static_cast<double>(completed) / static_cast<double>(total) * 100.0);
    }
    // Catches a cancel that came after the last transfer's final test, while an installed model is
    // still untouched. Beyond this point a cancel no longer stops the install.
    if (stop->load())
        return make_error(fmt::format("Failed to download {}: Download cancelled by user", files.back()));
    if (auto installed = install_folder(temp, folder); !installed) return installed;
    if (on_progress) on_progress(100);
    engine.set_status(name, ModelStatus::available());
    LOG_INFO("Download completed for Parakeet model: {}", name);
    return ok_result();
}

}  // namespace

// Looks for "-v2-" with both hyphens; a name that merely ends in "-v2" goes to the v3 repository,
// as does everything else.
std::string repository_name(const std::string& model_name) {
    return model_name.find("-v2-") != std::string::npos ? "parakeet-tdt-0.6b-v2-onnx"
                                                        : "parakeet-tdt-0.6b-v3-onnx";
}

// Expected bytes, of which the download uses only the sum. The second set adds up to 661,149,380.
// FP32 is tested first, so its sizes apply whatever version the name carries.
std::vector<std::uint64_t> file_weights(const std::string& model_name, QuantizationType quantization) {
    if (quantization == QuantizationType::FP32) return {2'481'800'000, 72'500'000, 140'000, 93'900};
    if (model_name.find("-v2-") != std::string::npos) return {652'000'000, 9'000'000, 140'000, 9'380};
    return {652'000'000, 18'200'000, 140'000, 93'900};
}

// Stops at 99 because 100 is reported only after the folder is in place, also when more arrives
// than expected. Fractions are cut: 129 of 1000 gives 12. A total of zero gives 0 and avoids the
// division.
std::uint8_t overall_percent(std::uint64_t received, std::uint64_t total) {
    if (total == 0) return 0;
    const double percent = static_cast<double>(received) / static_cast<double>(total) * 100.0;
    return static_cast<std::uint8_t>(std::min(percent, 99.0));
}

// Lies beside the model's final folder, so the install is a rename within one directory. The name
// "m" gives ".m.download".
std::filesystem::path download_temp_dir(const std::filesystem::path& models_dir, const std::string& name) {
    return models_dir / ("." + name + ".download");
}

// Visits only names from the catalogue, so other hidden folders stay. symlink_status() does not
// follow links: a symbolic link at that path is not taken for a folder and is left alone.
void remove_leftover_downloads(const std::filesystem::path& models_dir) {
    for (const auto& entry : catalogue()) {
        const auto temp = download_temp_dir(models_dir, entry.name);
        std::error_code ec;
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(temp, ec))) continue;
        // Another process's download of it is alive while it holds the folder's lock.
        if (platform::remove_unless_held(temp))
            LOG_INFO("Removed the unfinished download of Parakeet model {}", entry.name);
    }
}

// `pins` is a white-space separated list of "repository/file=digest" entries, and the first match
// wins. The "=" in the key keeps "a.onnx" from matching an entry for "a.onnx.data". No match gives
// an empty string, which check_file() takes as no pin.
std::string pinned_digest(const std::string& pins, const std::string& repository, const std::string& file) {
    const std::string key = repository + "/" + file + "=";
    std::istringstream entries(pins);
    std::string entry;
    while (entries >> entry) {
        if (!entry.starts_with(key)) continue;
        return ascii_lower(std::string_view(entry).substr(key.size()));
    }
    return {};
}

Result<DownloadOutcome> download_model(ParakeetEngine& engine, const std::string& name,
                                       const DownloadSource& source, DownloadPercent on_progress) {
    LOG_INFO("Starting download for Parakeet model: {}", name);
    // No flag means this model is already being downloaded. That is reported as an outcome, not an
    // error, and the running download is left as it is.
    auto stop = engine.begin_download(name);
    if (!stop) {
        LOG_INFO("Download already in progress for Parakeet model: {}, ignoring duplicate request", name);
        return DownloadOutcome::AlreadyRunning;
    }
    auto outcome = download_model_inner(engine, name, source, on_progress, stop);
    if (!outcome) {
        // Nothing half-installed: the partial folder goes (unless another process's download holds it) and
        // the status is what the disk shows.
        platform::remove_unless_held(download_temp_dir(engine.models_dir(), name));
        if (auto entry = engine.catalogue_entry(name)) {
            // status_on_disk() is asked about the model's final place, not the temporary folder.
            entry->path = engine.models_dir() / name;
            // After a cancel, a late progress call may have overwritten the status set by
            // cancel_download(), so missing is set again.
            engine.set_status(name, stop->load() ? ModelStatus::missing() : engine.status_on_disk(*entry));
        }
    }
    // Comes after the clean-up and on both outcomes. Ending the registration earlier would let a
    // new download of this model start while its temporary folder is being removed; skipping it
    // would leave the model registered as downloading.
    engine.end_download(name);
    LOG_INFO("Removed '{}' from Parakeet active downloads", name);
    if (!outcome) return std::move(outcome).take_error();
    return DownloadOutcome::Downloaded;
}

// Does nothing when the engine has no download to cancel under this name. Otherwise the status
// changes at once, before the transfer has noticed the flag.
void cancel_download(ParakeetEngine& engine, const std::string& name) {
    LOG_INFO("Cancelling download for Parakeet model: {}", name);
    if (!engine.request_cancel(name)) return;
    engine.set_status(name, ModelStatus::missing());
    // The download stops at its next cancellation test and removes its own temporary folder.
    std::this_thread::sleep_for(kCancelGrace);
}

}  // namespace tavelo::parakeet_engine
