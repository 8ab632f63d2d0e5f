#pragma once

// Access to the ONNX Runtime C API table and the conversion of its status
// objects into our error values.

#include <onnxruntime_c_api.h>

#include <memory>
#include <optional>

#include "util/result.h"

namespace tavelo::onnx {

// Loads the runtime once, on first use: it is large, and only a recording's voice
// detection and the Parakeet engine need it. Everything that starts a use of the
// runtime (the environment, session options, a new tensor) calls this first and
// returns its error, of kind RuntimeUnavailable: a library that is missing, cut short,
// without the runtime's entry point or of another release. The library is the one the
// build found, or the absolute path in TAVELO_ONNXRUNTIME_LIBRARY (read once, at the
// first use).
util::Result<void> load_ort();

// What load_ort() gives, once a load has ended; nothing before a load began or while it is under way.
// Never waits.
std::optional<util::Result<void>> ort_load_outcome();

// The API table of the release we compiled against; only after load_ort() succeeded.
const OrtApi& ort_api();

// Turns a status into a result, releasing the status. The error text is
// the runtime's own message; a model file the runtime cannot read as a model
// (not a protobuf, not a valid graph) gives kind InvalidFile.
util::Result<void> check(OrtStatus* status);

// unique_ptr deleters for the runtime's handles.
struct ReleaseEnv {
    void operator()(OrtEnv* p) const { ort_api().ReleaseEnv(p); }
};
struct ReleaseSessionOptions {
    void operator()(OrtSessionOptions* p) const { ort_api().ReleaseSessionOptions(p); }
};
struct ReleaseSession {
    void operator()(OrtSession* p) const { ort_api().ReleaseSession(p); }
};
struct ReleaseValue {
    void operator()(OrtValue* p) const { ort_api().ReleaseValue(p); }
};
struct ReleaseMemoryInfo {
    void operator()(OrtMemoryInfo* p) const { ort_api().ReleaseMemoryInfo(p); }
};
struct ReleaseTypeInfo {
    void operator()(OrtTypeInfo* p) const { ort_api().ReleaseTypeInfo(p); }
};
struct ReleaseTensorTypeAndShapeInfo {
    void operator()(OrtTensorTypeAndShapeInfo* p) const { ort_api().ReleaseTensorTypeAndShapeInfo(p); }
};

}  // namespace tavelo::onnx
