#pragma once

#include <string>

struct whisper_context;
struct whisper_state;
struct whisper_context_params;

namespace tavelo::whisper_engine {

// Owns a whisper.cpp context (the loaded model). Shared between transcriptions; never copied.
class WhisperContext {
public:
    explicit WhisperContext(whisper_context* ctx) noexcept : ctx_(ctx) {}
    ~WhisperContext();
    WhisperContext(const WhisperContext&) = delete;
    WhisperContext& operator=(const WhisperContext&) = delete;

    whisper_context* get() const noexcept { return ctx_; }

private:
    whisper_context* ctx_;
};

// Owns one whisper.cpp state: the working memory of a single transcription.
class WhisperState {
public:
    explicit WhisperState(whisper_state* state) noexcept : state_(state) {}
    ~WhisperState();
    WhisperState(WhisperState&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }
    WhisperState& operator=(WhisperState&&) = delete;
    WhisperState(const WhisperState&) = delete;
    WhisperState& operator=(const WhisperState&) = delete;

    whisper_state* get() const noexcept { return state_; }
    explicit operator bool() const noexcept { return state_ != nullptr; }

private:
    whisper_state* state_;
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
