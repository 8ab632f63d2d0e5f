// Loading and unloading of the engine's one model.
#include "core/logging/log.h"
#include "util/freed_memory.h"
#include "util/text.h"
#include "whisper_engine/hardware_profile_slot.h"
#include "whisper_engine/model_file.h"
#include "whisper_engine/text_utils.h"
#include "whisper_engine/whisper_engine.h"
#include "whisper_engine/whisper_handles.h"
#include "whisper_engine/whisper_params.h"

#include <whisper.h>

#include <array>

using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;
namespace text = tavelo::util::text;

namespace tavelo::whisper_engine {
namespace {
constexpr std::string_view kLogTarget = "app_lib::whisper_engine";

// whisper.cpp's own wording for a file whose contents do not make a model.
constexpr std::array<std::string_view, 8> kFormatMarkers = {
    "bad magic",  "bad ftype",   "invalid n_dims",  "unknown tensor",
    "wrong size", "wrong shape", "not all tensors", "invalid model",
};

// A case-sensitive substring search, so a marker counts wherever it stands in the captured text.
bool is_format_error(std::string_view text) {
    for (auto marker : kFormatMarkers) {
        if (text.find(marker) != std::string_view::npos) return true;
    }
    return false;
}

struct LoadFailure {
    bool format_error = false;
    std::string text;
};
}  // namespace

// Holds load_mutex_ throughout, so loads run one at a time. The model list is locked only while
// the status is checked and the path copied; the slow load runs without it, and the failure path
// can later lock the list exclusively. The old model is unloaded before the new file is examined,
// so a failed load leaves no model loaded.
Result<void> WhisperEngine::load_model(const std::string& name) {
    std::lock_guard load_lock(load_mutex_);

    std::filesystem::path path;
    whisper_context_params params{};
    platform::HardwareProfile profile;
    {
        std::shared_lock models_lock(available_models_->mutex);
        auto it = available_models_->value.find(name);
        if (it == available_models_->value.end())
            return make_error(fmt::format("Model {} not found", text::echoed(name)));
        const ModelStatus& status = it->second.status;
        if (status.is<ModelStatus::Missing>())
            return make_error(fmt::format("Model {} is not downloaded", name));
        if (status.is<ModelStatus::Downloading>()) {
            return make_error(fmt::format("Model {} is currently downloading", name));
        }
        if (const auto* error = status.get<ModelStatus::Error>()) {
            return make_error(fmt::format("Model {} has error: {}", name, error->message));
        }
        if (status.is<ModelStatus::Corrupted>()) {
            return make_error(fmt::format("Model {} is corrupted and cannot be loaded", name));
        }

        // The name is copied in its own scope because unload_model locks the same mutex
        // exclusively, and holding the shared lock across that call would deadlock.
        std::optional<std::string> current;
        {
            std::shared_lock current_lock(current_model_->mutex);
            current = current_model_->value;
        }
        if (current == name) {
            LOG_INFO("Model {} is already loaded, skipping reload", name);
            return ok_result();
        }
        if (current) {
            LOG_INFO("Unloading current model '{}' before loading '{}'", *current, name);
            // Unloading first avoids holding both models at once. unload_model does not take
            // load_mutex_, so calling it here cannot block on this thread's own lock.
            unload_model();
        }

        LOG_INFO("Loading model: {}", name);
        profile = whisper_engine::HARDWARE_PROFILE();
        params = build_context_params(profile);
        path = it->second.path;  // native bytes, handed to whisper.cpp unconverted
    }

    // The loader trusts the numbers in the file, so its layout is checked first.
    ContextPtr context;
    LoadFailure failure;
    LayoutReport layout = check_model_layout(path);
    if (layout.check == LayoutCheck::FormatError) {
        failure = {true, layout.detail};
    } else if (layout.check == LayoutCheck::FileError) {
        failure = {false, layout.detail};
    } else {
        // On the inference thread, whose heap then holds the model's small blocks from one load to the next.
        inference_.run([&] {
            // Must exist before the loader is called, as its text is what tells a damaged file
            // from other failures.
            WhisperErrorCapture capture;
            whisper_context* raw = whisper_init_from_file_with_params_no_state(path.c_str(), params);
            if (raw) {
                context = std::make_shared<WhisperContext>(raw);
                // The first transcription's state comes with the model; if whisper.cpp cannot make it now,
                // that call reports it.
                (void)context->states().prepare(1);
            } else {
                std::string text = capture.text();
                if (text.empty()) text = "failed to load model";
                // A braced list is evaluated left to right, so the text is classified before it is
                // moved away.
                failure = {is_format_error(text), std::move(text)};
            }
        });
    }

    // The context is published before the name, each under its own lock. In between,
    // is_model_loaded() can be true while get_current_model() is still empty.
    if (context) {
        {
            std::unique_lock lock(context_->mutex);
            context_->value = std::move(context);
        }
        {
            std::unique_lock lock(current_model_->mutex);
            current_model_->value = name;
        }
        LOG_INFO("Successfully loaded model: {} with {} (Performance Tier: {}, Beam Size: {}, Threads: {})",
                 name, acceleration_text(profile), platform::performance_tier_name(profile.performance_tier),
                 shown_beam_size(profile.performance_tier), shown_threads(profile));
        return ok_result();
    }

    if (!failure.format_error) {
        // Out of memory or an unreadable file says nothing about the file's contents: keep its status.
        LOG_ERROR("Model '{}' failed to load: {}", name, failure.text);
        return make_error(fmt::format("Model '{}' could not be loaded: {}", name, failure.text));
    }
    LOG_ERROR("Model '{}' failed to load and appears corrupted: {}", name, failure.text);
    // Done only for format errors. Without a stamp nothing is remembered, but the model is still
    // marked below.
    if (auto stamp = stamp_of(std::span(&path, 1))) failed_loads_.remember(name, *stamp);
    mark_corrupted_after_failed_load(name);
    return make_error(
        util::ErrorKind::InvalidFile,
        fmt::format(
            "Model '{}' is corrupted and cannot be loaded. Please delete it and download again. Error: {}",
            name, failure.text));
}

// The list was unlocked during the load, so the entry is looked up again and its status checked
// afresh. A model that has become Missing or Downloading meanwhile keeps that status.
void WhisperEngine::mark_corrupted_after_failed_load(const std::string& name) {
    std::unique_lock lock(available_models_->mutex);
    auto it = available_models_->value.find(name);
    if (it == available_models_->value.end()) return;
    auto& status = it->second.status;
    if (status.is<ModelStatus::Available>() || status.is<ModelStatus::Error>()) {
        std::error_code ec;
        std::uint64_t size = std::filesystem::file_size(it->second.path, ec);
        // The size is only informative, so a file that can no longer be measured is recorded as 0
        // bytes and still marked.
        if (ec) size = 0;
        status = ModelStatus::corrupted(size, 0);
        LOG_INFO("Marked model '{}' as corrupted due to load failure", name);
    } else {
        LOG_WARN("Model '{}' status changed during load attempt, skipping corruption mark", name);
    }
}

// Takes the context lock first and keeps it while it clears the name, so code that needs both
// locks must take them in this order or risk a deadlock. Returns whether a context was held; the
// name is cleared in either case.
bool WhisperEngine::unload_model() {
    std::unique_lock context_lock(context_->mutex);
    ContextPtr taken = std::move(context_->value);
    context_->value.reset();
    const bool had_context = static_cast<bool>(taken);
    // Drops only this reference: if another holder shares the context, its memory lives until that
    // one lets go. It comes before give_back_freed_memory(), which can return only what is already
    // freed.
    taken.reset();
    if (had_context) {
        util::give_back_freed_memory();
        LOG_INFO("📉Whisper model unloaded");
    }
    {
        std::unique_lock current_lock(current_model_->mutex);
        current_model_->value.reset();
    }
    return had_context;
}

bool WhisperEngine::is_model_loaded() {
    std::shared_lock lock(context_->mutex);
    return static_cast<bool>(context_->value);
}

// Returns a copy, so the caller's value may be out of date as soon as the lock is released.
std::optional<std::string> WhisperEngine::get_current_model() {
    std::shared_lock lock(current_model_->mutex);
    return current_model_->value;
}

}  // namespace tavelo::whisper_engine
