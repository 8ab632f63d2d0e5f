#include "whisper_engine/whisper_handles.h"

#include "core/logging/log.h"

#include <whisper.h>

#include <mutex>
#include <string_view>

namespace tavelo::whisper_engine {
namespace {
constexpr std::string_view kLogTarget = "app_lib::whisper_engine::whisper_cpp";

thread_local std::string* t_capture = nullptr;
thread_local wsp_ggml_log_level t_last_level = WSP_GGML_LOG_LEVEL_NONE;

void bridge(wsp_ggml_log_level level, const char* text, void*) {
    if (!text) return;
    // Continuation pieces belong to the line before them.
    if (level == WSP_GGML_LOG_LEVEL_CONT) level = t_last_level;
    t_last_level = level;
    if (level != WSP_GGML_LOG_LEVEL_ERROR && level != WSP_GGML_LOG_LEVEL_WARN) return;

    std::string_view line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) return;
    if (level == WSP_GGML_LOG_LEVEL_ERROR && t_capture) {
        if (!t_capture->empty()) *t_capture += "; ";
        t_capture->append(line);
    }
    LOG_DEBUG("{}", line);
}
}  // namespace

namespace {
// Enough for the live transcription and one more running beside it; a burst beyond that makes
// states that are freed again when it ends.
constexpr std::size_t kMaxIdleStates = 2;
}  // namespace

WhisperContext::WhisperContext(whisper_context* ctx)
    : ctx_(ctx), states_(std::make_unique<StatePool>(ctx, kMaxIdleStates)) {}

WhisperContext::~WhisperContext() {
    states_.reset();
    if (ctx_) whisper_free(ctx_);
}

void install_whisper_log_bridge() {
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(bridge, nullptr); });
}

WhisperErrorCapture::WhisperErrorCapture() : previous_(t_capture) { t_capture = &lines_; }
WhisperErrorCapture::~WhisperErrorCapture() { t_capture = previous_; }
std::string WhisperErrorCapture::text() const { return lines_; }

}  // namespace tavelo::whisper_engine
