#include "onnx/environment.h"

#include <mutex>

using tavelo::util::Result;

namespace tavelo::onnx {

Result<Environment*> Environment::shared() {
    // Never destroyed: sessions may outlive static destruction order, and the
    // runtime tears its own singleton down at exit.
    static std::mutex mutex;
    static Environment* instance = nullptr;
    std::lock_guard lock(mutex);
    if (instance) return instance;
    if (auto r = load_ort(); !r) return std::move(r).take_error();
    OrtEnv* env = nullptr;
    if (auto r = check(ort_api().CreateEnv(ORT_LOGGING_LEVEL_WARNING, "tavelo", &env)); !r)
        return std::move(r).take_error();
    instance = new Environment(env);
    return instance;
}

}  // namespace tavelo::onnx
