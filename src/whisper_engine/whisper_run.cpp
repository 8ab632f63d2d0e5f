/*
 * Runs one whisper.cpp transcription on a state borrowed from the context's pool. The samples are
 * checked before a state is taken, the outcome of the run decides whether the state is discarded,
 * and only a successful run reaches the callback.
 */
#include "whisper_engine/whisper_run.h"

#include <fmt/format.h>
#include <whisper.h>

#include <exception>
#include <limits>

using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;

namespace tavelo::whisper_engine {
namespace {
// Codes without a text of their own keep their number: -6 gives a message ending in "Error code:
// -6".
std::string full_error_text(int code) {
    switch (code) {
        case 7: return "Failed to run the encoder.";
        case 8: return "Failed to run the decoder.";
        case -1: return "Failed to calculate the spectrogram for some reason.";
        default:
            return fmt::format("Generic whisper error. Varies depending on the function. Error code: {}",
                               code);
    }
}
}  // namespace

Result<void> run_on_pooled_state(WhisperContext& context, const whisper_full_params& params,
                                 std::span<const float> audio,
                                 const std::function<void(whisper_state*)>& read) {
    if (audio.empty()) return make_error("Input sample buffer was empty.");
    // whisper.cpp takes the sample count as an int, so a longer buffer would be narrowed by the
    // cast below.
    if (audio.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return make_error(full_error_text(-1));
    }
    StatePool::Lease state = context.states().checkout();
    if (!state) return make_error("Failed to create a new whisper context.");

    int rc = 0;
    try {
        rc = whisper_full_with_state(context.get(), state.get(), params, audio.data(),
                                     static_cast<int>(audio.size()));
    } catch (const std::exception& e) {
        // whisper.cpp throws on models whose vocabulary lacks tokens it looks up by text.
        state.discard();
        return make_error(fmt::format("whisper.cpp failed: {}", e.what()));
    }
    if (rc != 0) {
        state.discard();
        return make_error(full_error_text(rc));
    }
    // Called while the lease is held and outside the try: the callback must take what it needs
    // before it returns, and its own exceptions reach the caller.
    read(state.get());
    return ok_result();
}

}  // namespace tavelo::whisper_engine
