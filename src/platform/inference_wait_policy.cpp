/*
 * Adds a spin count to the process environment when neither OpenMP wait setting is there yet.
 */
#include "platform/inference_wait_policy.h"

#include <stdlib.h>

#include <string_view>

extern char** environ;

namespace tavelo::platform {

bool says_how_inference_threads_wait(const char* const* environment) {
    for (const char* const* entry = environment; entry && *entry; ++entry) {
        const std::string_view text = *entry;
        // The "=" keeps longer names from matching; a setting with an empty value still counts.
        if (text.starts_with("OMP_WAIT_POLICY=") || text.starts_with("GOMP_SPINCOUNT=")) return true;
    }
    return false;
}

void set_inference_wait_policy() {
    if (says_how_inference_threads_wait(environ)) return;
    ::setenv(kInferenceWaitVariable, kInferenceWaitValue, /*overwrite=*/0);
}

}  // namespace tavelo::platform
