#pragma once

#include "onnx/ort_api.h"

namespace tavelo::onnx {

enum class GraphOptimization { Disabled, Basic, Extended, All };
enum class ExecutionMode { Sequential, Parallel };

// Options for building a session; every setting not made keeps the runtime's default
// (CPU execution provider, sequential execution, default thread counts).
class SessionOptions {
public:
    static util::Result<SessionOptions> create();

    util::Result<void> set_graph_optimization(GraphOptimization level);
    util::Result<void> set_intra_op_threads(int threads);
    util::Result<void> set_execution_mode(ExecutionMode mode);

    const OrtSessionOptions* get() const { return options_.get(); }

private:
    explicit SessionOptions(OrtSessionOptions* options) : options_(options) {}
    std::unique_ptr<OrtSessionOptions, ReleaseSessionOptions> options_;
};

}  // namespace tavelo::onnx
