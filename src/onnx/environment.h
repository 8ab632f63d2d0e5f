#pragma once

// The runtime's environment (its logging and thread set-up). ONNX Runtime
// keeps one per process whatever we do, so every session shares this one.

#include "onnx/ort_api.h"

namespace tavelo::onnx {

class Environment {
public:
    // The process-wide environment, created on first use.
    static util::Result<Environment*> shared();

    const OrtEnv* get() const { return env_.get(); }

private:
    explicit Environment(OrtEnv* env) : env_(env) {}
    std::unique_ptr<OrtEnv, ReleaseEnv> env_;
};

}  // namespace tavelo::onnx
