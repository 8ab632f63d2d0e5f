#pragma once

#include "whisper_engine/state_pool.h"

#include <memory>
#include <string>

struct whisper_context;

namespace tavelo::whisper_engine {

// Owns a whisper.cpp context (the loaded model) and the working states lent out on it. Shared between
// transcriptions; never copied. The states go before the context they were made from.
class WhisperContext {
public:
    explicit WhisperContext(whisper_context* ctx);
    ~WhisperContext();
    WhisperContext(const WhisperContext&) = delete;
    WhisperContext& operator=(const WhisperContext&) = delete;

    whisper_context* get() const noexcept { return ctx_; }
    StatePool& states() noexcept { return *states_; }

private:
    whisper_context* ctx_;
    std::unique_ptr<StatePool> states_;
};

// Routes whisper.cpp's and ggml's own log lines into ours (warnings and errors at debug level; the rest
// dropped). Installed once per process instead of setting WHISPER_LOG_LEVEL in the environment.
void install_whisper_log_bridge();

// Collects the error lines whisper.cpp logs on this thread while it lives, so a failed load can say why.
class WhisperErrorCapture {
public:
    WhisperErrorCapture();
    ~WhisperErrorCapture();
    WhisperErrorCapture(const WhisperErrorCapture&) = delete;
    WhisperErrorCapture& operator=(const WhisperErrorCapture&) = delete;

    // The captured lines joined with "; ", without trailing newlines.
    std::string text() const;

private:
    std::string* previous_;
    std::string lines_;
};

}  // namespace tavelo::whisper_engine
