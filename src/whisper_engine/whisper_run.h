#pragma once

#include "util/result.h"
#include "whisper_engine/whisper_handles.h"

#include <functional>
#include <span>

struct whisper_full_params;
struct whisper_state;

namespace tavelo::whisper_engine {

// One whisper.cpp run over all samples on a state lent by the model's pool. `read` sees the state after
// a successful run, before it goes back. A state whose run failed or threw is freed, never lent again.
util::Result<void> run_on_pooled_state(WhisperContext& context, const whisper_full_params& params,
                                       std::span<const float> audio,
                                       const std::function<void(whisper_state*)>& read);

}  // namespace tavelo::whisper_engine
