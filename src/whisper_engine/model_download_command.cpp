/*
 * Runs one model download on the calling thread and turns its outcome into app events. The
 * transfer reports percentages through a callback, and once it returns exactly one of four endings
 * is taken: another download already running, completed, cancelled or failed. Only the last gives
 * the caller an error; the others return a null JSON value, so a listener must tell them apart by
 * the events. A missing engine is refused before that, with an error and no event.
 */
#include "whisper_engine/model_download_command.h"

#include "core/app_handle.h"
#include "core/logging/log.h"
#include "net/download_failure.h"
#include "platform/deployment_settings.h"
#include "whisper_engine/engine_slot.h"
#include "whisper_engine/model_download.h"

using tavelo::core::AppHandle;
using tavelo::core::CommandArgs;
using tavelo::util::ErrorKind;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::whisper_engine {

using platform::deployment_settings;

namespace {
constexpr std::string_view kLogTarget = "app_lib::whisper_engine::commands";
}  // namespace

Result<Json> download_model_command(CommandArgs& args) {
    auto name = args.required<std::string>("modelName");
    LOG_INFO("[whisper_download_model] Command called for model: {}", name);
    auto engine = commands::current_engine();
    if (!engine) {
        LOG_ERROR("[whisper_download_model] Engine not initialized!");
        return make_error("Whisper engine not initialized");
    }
    LOG_INFO("[whisper_download_model] Engine found, preparing download for: {}", name);
    LOG_INFO("[whisper_download_model] Starting download for: {}", name);

    AppHandle& app = args.app();
    // The callback runs on the transfer's thread. It holds `app` by reference, which is sound
    // because download_model blocks until the transfer is over, and it keeps its own copy of the
    // name.
    DownloadPercent on_progress = [&app, name](std::uint8_t percent) {
        LOG_DEBUG("[whisper_download_model] Progress for {}: {}%", name, percent);
        app.emit("model-download-progress", Json{{"modelName", name}, {"progress", percent}});
    };

    auto outcome =
        download_model(*engine, name, deployment_settings().model_host_url, std::move(on_progress));
    LOG_DEBUG("[whisper_download_model] Download result for {}: {}", name,
              outcome ? *outcome : outcome.error());

    if (outcome) {
        // This counts as success but emits nothing: a complete event here would announce a model
        // whose other download is still running.
        if (*outcome == kDownloadAlreadyInProgress) {
            LOG_INFO(
                "[whisper_download_model] Download already in progress for: {}, not emitting complete event",
                name);
            return Json(nullptr);
        }
        LOG_INFO("[whisper_download_model] Download completed for: {}, emitting model-download-complete",
                 name);
        app.emit("model-download-complete", Json{{"modelName", name}});
        return Json(nullptr);
    }
    const std::string& error = outcome.error();
    // A cancel arrives as an error result, so it must be sorted out before the failure path below.
    if (outcome.error_kind() == ErrorKind::Cancelled) {
        LOG_INFO("Download cancelled by user for model: {}", name);
        app.emit("model-download-cancelled", Json{{"modelName", name}});
        return Json(nullptr);
    }
    Json failed{{"error", error}, {"modelName", name}};
    net::add_download_failure(failed, outcome.error_kind(), outcome.error_code());
    app.emit("model-download-error", failed);
    LOG_ERROR("[whisper_download_model] Download failed for {} ({}): {}", name,
              net::download_failure_kind(outcome.error_kind()), error);
    return make_error("Failed to download model: " + error);
}

}  // namespace tavelo::whisper_engine
