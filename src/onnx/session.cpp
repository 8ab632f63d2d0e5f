/*
 * Builds ONNX Runtime sessions from bytes or from a file, records the inputs and outputs the model
 * declares, and runs it. Both factories get the shared environment first, create the raw session,
 * hand it to a Session that owns it, and then read the signature; a caller receives a session only
 * when all of that succeeded. run() falls back on the recorded outputs when the caller names none.
 * Its results are tensors that own their values, moved out by name through RunOutputs.
 */
#include "onnx/session.h"

#include "onnx/environment.h"

using tavelo::util::ok_result;
using tavelo::util::Result;

namespace tavelo::onnx {
namespace {

// Gives a name string back to the allocator that produced it. A failing free hands out a status of
// its own, which is released here because a destructor cannot report it.
struct AllocatorString {
    OrtAllocator* allocator;
    char* text;
    ~AllocatorString() {
        if (!text) return;
        if (OrtStatus* status = ort_api().AllocatorFree(allocator, text)) ort_api().ReleaseStatus(status);
    }
};

// Takes ownership of both `name` and `raw_type` on entry, so each return path below frees them and
// the caller must not. The spec keeps its own copy of the name.
Result<TensorSpec> read_spec(OrtAllocator* allocator, char* name, OrtTypeInfo* raw_type) {
    AllocatorString owned_name{allocator, name};
    std::unique_ptr<OrtTypeInfo, ReleaseTypeInfo> type_info(raw_type);
    TensorSpec spec;
    spec.name = name;
    ONNXType onnx_type{};
    if (auto r = check(ort_api().GetOnnxTypeFromTypeInfo(raw_type, &onnx_type)); !r)
        return std::move(r).take_error();
    if (onnx_type != ONNX_TYPE_TENSOR) return spec;  // not a tensor: type Other, no shape
    // Points into the type info and is not released separately; it stays valid while `type_info`
    // lives.
    const OrtTensorTypeAndShapeInfo* tensor_info = nullptr;
    if (auto r = check(ort_api().CastTypeInfoToTensorInfo(raw_type, &tensor_info)); !r)
        return std::move(r).take_error();
    ONNXTensorElementDataType type{};
    std::size_t dims = 0;
    if (auto r = check(ort_api().GetTensorElementType(tensor_info, &type)); !r)
        return std::move(r).take_error();
    if (auto r = check(ort_api().GetDimensionsCount(tensor_info, &dims)); !r)
        return std::move(r).take_error();
    // Sized before the call, because GetDimensions writes `dims` values into the buffer it is
    // given.
    spec.shape.resize(dims);
    if (auto r = check(ort_api().GetDimensions(tensor_info, spec.shape.data(), dims)); !r)
        return std::move(r).take_error();
    // Element types outside these three still yield a spec with name and shape, marked Other.
    switch (type) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: spec.type = ElementType::Float; break;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: spec.type = ElementType::Int64; break;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: spec.type = ElementType::Int32; break;
        default: spec.type = ElementType::Other; break;
    }
    return spec;
}

}  // namespace

// A taken tensor stays in its place as a moved-from value, so the flag keeps it from being handed
// out twice. Asking again for the same name gives nothing, unless the run lists that name twice:
// then the second call gets the second value.
std::optional<Tensor> RunOutputs::take(std::string_view name) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name && !taken_[i]) {
            taken_[i] = true;
            return std::move(values_[i]);
        }
    }
    return std::nullopt;
}

Result<Session> Session::from_memory(std::span<const unsigned char> model, const SessionOptions& options) {
    auto env = Environment::shared();
    if (!env) return std::move(env).take_error();
    OrtSession* raw = nullptr;
    if (auto r = check(
            ort_api().CreateSessionFromArray((*env)->get(), model.data(), model.size(), options.get(), &raw));
        !r)
        return std::move(r).take_error();
    // The session is owned from here on, so a failure while reading the signature releases it.
    Session session(raw);
    if (auto r = session.read_signature(); !r) return std::move(r).take_error();
    return session;
}

Result<Session> Session::from_file(const std::filesystem::path& path, const SessionOptions& options) {
    auto env = Environment::shared();
    if (!env) return std::move(env).take_error();
    OrtSession* raw = nullptr;
    // ORTCHAR_T is char on Linux: the path's native bytes go through untouched.
    if (auto r = check(ort_api().CreateSession((*env)->get(), path.c_str(), options.get(), &raw)); !r)
        return std::move(r).take_error();
    Session session(raw);
    if (auto r = session.read_signature(); !r) return std::move(r).take_error();
    return session;
}

// Appends to `inputs_` and `outputs_` in the model's order, so it is meant for a fresh session: a
// second call would list everything twice. On an error the lists may be partly filled, and the
// factories then drop the whole session.
Result<void> Session::read_signature() {
    OrtAllocator* allocator = nullptr;
    if (auto r = check(ort_api().GetAllocatorWithDefaultOptions(&allocator)); !r) return r;
    std::size_t count = 0;
    if (auto r = check(ort_api().SessionGetInputCount(session_.get(), &count)); !r) return r;
    for (std::size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        if (auto r = check(ort_api().SessionGetInputName(session_.get(), i, allocator, &name)); !r) return r;
        OrtTypeInfo* type = nullptr;
        if (auto r = check(ort_api().SessionGetInputTypeInfo(session_.get(), i, &type)); !r) {
            // read_spec() has not taken the name yet, so this temporary frees it at the end of the
            // statement.
            AllocatorString{allocator, name};
            return r;
        }
        auto spec = read_spec(allocator, name, type);
        if (!spec) return std::move(spec).take_error();
        inputs_.push_back(std::move(*spec));
    }
    if (auto r = check(ort_api().SessionGetOutputCount(session_.get(), &count)); !r) return r;
    for (std::size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        if (auto r = check(ort_api().SessionGetOutputName(session_.get(), i, allocator, &name)); !r) return r;
        OrtTypeInfo* type = nullptr;
        if (auto r = check(ort_api().SessionGetOutputTypeInfo(session_.get(), i, &type)); !r) {
            AllocatorString{allocator, name};
            return r;
        }
        auto spec = read_spec(allocator, name, type);
        if (!spec) return std::move(spec).take_error();
        outputs_.push_back(std::move(*spec));
    }
    return ok_result();
}

// Lays out names and values as the parallel arrays the C API expects. Each input's tensor pointer
// must be non-null, and its tensor must live until the call returns.
Result<RunOutputs> Session::run(std::span<const NamedInput> inputs,
                                std::span<const std::string> output_names) {
    // A string_view need not end in a null byte, which the C API relies on, so the names are
    // copied into strings.
    std::vector<std::string> input_names;
    input_names.reserve(inputs.size());
    std::vector<const char*> input_name_ptrs;
    std::vector<const OrtValue*> input_values;
    for (const auto& input : inputs) input_names.emplace_back(input.name);
    // Pointers are taken in a second pass, when `input_names` no longer grows; a reallocation
    // would leave earlier ones dangling.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        input_name_ptrs.push_back(input_names[i].c_str());
        input_values.push_back(inputs[i].tensor->get());
    }

    std::vector<std::string> names;
    if (output_names.empty()) {
        for (const auto& spec : outputs_) names.push_back(spec.name);
    } else {
        names.assign(output_names.begin(), output_names.end());
    }
    std::vector<const char*> output_name_ptrs;
    output_name_ptrs.reserve(names.size());
    for (const auto& name : names) output_name_ptrs.push_back(name.c_str());
    // A null entry asks the runtime to allocate that output itself.
    std::vector<OrtValue*> raw_outputs(names.size(), nullptr);

    if (auto r = check(ort_api().Run(session_.get(), nullptr, input_name_ptrs.data(), input_values.data(),
                                     input_values.size(), output_name_ptrs.data(), output_name_ptrs.size(),
                                     raw_outputs.data()));
        !r) {
        // Nothing owns the raw outputs yet, so those already set are released by hand.
        for (auto* value : raw_outputs)
            if (value) ort_api().ReleaseValue(value);
        return std::move(r).take_error();
    }
    std::vector<Tensor> values;
    values.reserve(raw_outputs.size());
    // Values keep the order of `names`; RunOutputs pairs the two by index.
    for (auto* value : raw_outputs) values.push_back(Tensor::adopt(value));
    return RunOutputs(std::move(names), std::move(values));
}

}  // namespace tavelo::onnx
