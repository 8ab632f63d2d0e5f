#include "onnx/ort_api.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <string>

using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;

namespace tavelo::onnx {
namespace {

// The runtime (1.29) starts a telemetry client inside CreateEnv unless ORT_DISABLE_TELEMETRY=1 is in the
// environment by then: it looks up its vendor's collector host, keeps a device id and a database under
// $XDG_CACHE_HOME/Microsoft and writes $TMPDIR/mat-debug-<pid>.log. Its DisableTelemetryEvents comes after
// the client has started and stops none of it. Set as this code is loaded (before main, or while the
// executable loads the application library), so for every process that can start the runtime and before
// any thread reads the environment.
const bool kTelemetryOff = ::setenv("ORT_DISABLE_TELEMETRY", "1", /*overwrite=*/1) == 0;

struct LoadedRuntime {
    const OrtApi* api = nullptr;
    std::string error;
};

LoadedRuntime load_runtime() {
    if (!kTelemetryOff) return {nullptr, "Cannot load ONNX Runtime: its telemetry could not be turned off"};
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
