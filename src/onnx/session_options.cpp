/*
 * Creates the options handle a session is built with and passes each setting on to the runtime.
 * create() loads the runtime before it touches the API table, so the setters, which need an
 * existing object, can use the table directly. A setting the runtime refuses comes back as an
 * error from its setter.
 */
#include "onnx/session_options.h"

using tavelo::util::Result;

namespace tavelo::onnx {

Result<SessionOptions> SessionOptions::create() {
    if (auto r = load_ort(); !r) return std::move(r).take_error();
    OrtSessionOptions* options = nullptr;
    if (auto r = check(ort_api().CreateSessionOptions(&options)); !r) return std::move(r).take_error();
    return SessionOptions(options);
}

Result<void> SessionOptions::set_graph_optimization(GraphOptimization level) {
    // This starting value also stands for a level outside the named ones.
    GraphOptimizationLevel ort_level = ORT_ENABLE_ALL;
    switch (level) {
        case GraphOptimization::Disabled: ort_level = ORT_DISABLE_ALL; break;
        case GraphOptimization::Basic: ort_level = ORT_ENABLE_BASIC; break;
        case GraphOptimization::Extended: ort_level = ORT_ENABLE_EXTENDED; break;
        case GraphOptimization::All: ort_level = ORT_ENABLE_ALL; break;
    }
    return check(ort_api().SetSessionGraphOptimizationLevel(options_.get(), ort_level));
}

Result<void> SessionOptions::set_intra_op_threads(int threads) {
    return check(ort_api().SetIntraOpNumThreads(options_.get(), threads));
}

Result<void> SessionOptions::set_execution_mode(ExecutionMode mode) {
    return check(ort_api().SetSessionExecutionMode(
        options_.get(), mode == ExecutionMode::Parallel ? ORT_PARALLEL : ORT_SEQUENTIAL));
}

}  // namespace tavelo::onnx
