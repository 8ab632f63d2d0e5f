// Stands in for the speech engines until they provide these.
#include "app/services/engine_services.h"

#include "app/logging/log.h"

namespace tavelo {
namespace {
constexpr std::string_view kLogTarget = "app_lib";
}

void set_whisper_models_dir(const std::filesystem::path&) {}
Result<void> whisper_init() { return make_error("Failed to initialize whisper engine: not available in this build"); }

void set_parakeet_models_dir(const std::filesystem::path&) {}
Result<void> parakeet_init() {
    return make_error("Failed to initialize Parakeet engine: not available in this build");
}

}  // namespace tavelo
