#include "onnx/ort_api.h"

#include <dlfcn.h>

#include <string>

using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;

namespace tavelo::onnx {
namespace {

struct LoadedRuntime {
    const OrtApi* api = nullptr;
    std::string error;
};

LoadedRuntime load_runtime() {
    // Never closed: sessions live until the process ends.
    void* library = dlopen(TAVELO_ONNXRUNTIME_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = dlerror();
        return {nullptr,
                std::string("Cannot load ONNX Runtime: ") + (reason ? reason : TAVELO_ONNXRUNTIME_LIBRARY)};
    }
    auto* api_base = reinterpret_cast<const OrtApiBase* (*)()>(dlsym(library, "OrtGetApiBase"));
    const OrtApi* api = api_base ? api_base()->GetApi(ORT_API_VERSION) : nullptr;
    if (!api)
        return {nullptr, "ONNX Runtime at " TAVELO_ONNXRUNTIME_LIBRARY " does not offer API version " +
                             std::to_string(ORT_API_VERSION)};
    return {api, {}};
}

// The table is static data inside the library; loading and looking it up once is enough.
const LoadedRuntime& runtime() {
    static const LoadedRuntime loaded = load_runtime();
    return loaded;
}

}  // namespace

Result<void> load_ort() {
    if (runtime().api) return ok_result();
    return make_error(runtime().error);
}

const OrtApi& ort_api() { return *runtime().api; }

Result<void> check(OrtStatus* status) {
    if (status == nullptr) return ok_result();
    std::string message = ort_api().GetErrorMessage(status);
    ort_api().ReleaseStatus(status);
    return make_error(std::move(message));
}

}  // namespace tavelo::onnx
