#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "onnx/ort_api.h"
#include "onnx/session_options.h"
#include "onnx/tensor.h"

namespace tavelo::onnx {

// An input or output as the model declares it; -1 marks a dimension of free size.
struct TensorSpec {
    std::string name;
    ElementType type = ElementType::Other;
    std::vector<int64_t> shape;
};

struct NamedInput {
    std::string_view name;
    const Tensor* tensor;
};

// The values of one run, looked up by name.
class RunOutputs {
public:
    RunOutputs(std::vector<std::string> names, std::vector<Tensor> values)
        : names_(std::move(names)), values_(std::move(values)) {}

    // Moves the named output out; empty when the run has no output of that name.
    std::optional<Tensor> take(std::string_view name);

private:
    std::vector<std::string> names_;
    std::vector<Tensor> values_;
    std::vector<bool> taken_ = std::vector<bool>(values_.size(), false);
};

// A loaded model on the shared environment.
class Session {
public:
    static util::Result<Session> from_memory(std::span<const unsigned char> model,
                                             const SessionOptions& options);
    static util::Result<Session> from_file(const std::filesystem::path& path, const SessionOptions& options);

    const std::vector<TensorSpec>& inputs() const { return inputs_; }
    const std::vector<TensorSpec>& outputs() const { return outputs_; }

    // Runs the model on the named inputs and returns the named outputs
    // (all declared outputs when `output_names` is empty).
    util::Result<RunOutputs> run(std::span<const NamedInput> inputs,
                                 std::span<const std::string> output_names = {});

private:
    explicit Session(OrtSession* session) : session_(session) {}
    util::Result<void> read_signature();

    std::unique_ptr<OrtSession, ReleaseSession> session_;
    std::vector<TensorSpec> inputs_;
    std::vector<TensorSpec> outputs_;
};

}  // namespace tavelo::onnx
