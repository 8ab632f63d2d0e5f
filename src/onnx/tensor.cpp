/*
 * Creates tensors in the runtime's memory and gives typed access to their elements. create()
 * allocates and zeroes, from_data() fills such a tensor through data(), and data() asks info() for
 * the element type and count before it reaches for the memory. The spans it returns are views, not
 * copies, and are valid only while the tensor's value lives. The template bodies stay here and are
 * instantiated at the end for the supported element types.
 */
#include "onnx/tensor.h"

#include <cstring>
#include <string>
#include <utility>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::onnx {
namespace {

ONNXTensorElementDataType to_ort(ElementType type) {
    switch (type) {
        case ElementType::Float: return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
        case ElementType::Int64: return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
        case ElementType::Int32: return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
        case ElementType::Other: break;
    }
    return ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
}

// Folds every type but these three into Other, which data() then refuses for any T.
ElementType from_ort(ONNXTensorElementDataType type) {
    switch (type) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return ElementType::Float;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return ElementType::Int64;
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return ElementType::Int32;
        default: return ElementType::Other;
    }
}

// Whatever is neither float nor int64_t counts as Int32. That is right only because the
// instantiations below stop at int32_t; another element type needs a branch here too.
template <class T>
constexpr ElementType element_type_of() {
    if constexpr (std::is_same_v<std::remove_const_t<T>, float>)
        return ElementType::Float;
    else if constexpr (std::is_same_v<std::remove_const_t<T>, int64_t>)
        return ElementType::Int64;
    else
        return ElementType::Int32;
}

const char* type_name(ElementType type) {
    switch (type) {
        case ElementType::Float: return "float32";
        case ElementType::Int64: return "int64";
        case ElementType::Int32: return "int32";
        case ElementType::Other: break;
    }
    return "another element type";
}

// Returns the untyped start of the elements, still owned by the value. Nothing is checked against
// an element type here; callers must know the type and count before they cast or write.
Result<void*> raw_data(const OrtValue* value) {
    void* out = nullptr;
    // The C API takes a mutable value; reading through it does not change it.
    if (auto r = check(ort_api().GetTensorMutableData(const_cast<OrtValue*>(value), &out)); !r)
        return std::move(r).take_error();
    return out;
}

}  // namespace

Result<Tensor> Tensor::create(ElementType type, std::span<const int64_t> shape) {
    // Refused before the runtime is loaded, since to_ort() has no usable type for Other.
    if (type == ElementType::Other) return make_error("Unsupported tensor element type");
    if (auto r = load_ort(); !r) return std::move(r).take_error();
    OrtAllocator* allocator = nullptr;
    if (auto r = check(ort_api().GetAllocatorWithDefaultOptions(&allocator)); !r)
        return std::move(r).take_error();
    OrtValue* value = nullptr;
    if (auto r = check(
            ort_api().CreateTensorAsOrtValue(allocator, shape.data(), shape.size(), to_ort(type), &value));
        !r)
        return std::move(r).take_error();
    // Takes ownership at once, so the error returns below release the value.
    Tensor tensor(value);
    auto info = tensor.info();
    if (!info) return std::move(info).take_error();
    auto bytes = raw_data(value);
    if (!bytes) return std::move(bytes).take_error();
    // Int64 takes 8 bytes, Float and Int32 take 4, and Other was refused above. Shape {2, 3} of
    // Int64 has 6 elements, so 48 bytes are cleared.
    std::size_t element_size = type == ElementType::Int64 ? 8 : 4;
    if (info->element_count > 0) std::memset(*bytes, 0, info->element_count * element_size);
    return tensor;
}

// Allocates from the shape alone and compares lengths afterwards: shape {2, 3} with 5 values
// fails, naming 5 and 6, and the new tensor is released.
template <class T>
Result<Tensor> Tensor::from_data(std::span<const int64_t> shape, std::span<const T> data) {
    auto tensor = create(element_type_of<T>(), shape);
    if (!tensor) return tensor;
    auto out = tensor->template data<T>();
    if (!out) return std::move(out).take_error();
    if (out->size() != data.size())
        return make_error("Tensor data holds " + std::to_string(data.size()) + " elements, its shape " +
                          std::to_string(out->size()));
    std::copy(data.begin(), data.end(), out->begin());
    return tensor;
}

// Asks the runtime afresh on each call and keeps nothing in the tensor. `shape_info` releases the
// runtime's description on every return path.
Result<TensorInfo> Tensor::info() const {
    OrtTensorTypeAndShapeInfo* raw = nullptr;
    if (auto r = check(ort_api().GetTensorTypeAndShape(value_.get(), &raw)); !r)
        return std::move(r).take_error();
    std::unique_ptr<OrtTensorTypeAndShapeInfo, ReleaseTensorTypeAndShapeInfo> shape_info(raw);
    TensorInfo info;
    ONNXTensorElementDataType type{};
    std::size_t dims = 0;
    if (auto r = check(ort_api().GetTensorElementType(raw, &type)); !r) return std::move(r).take_error();
    if (auto r = check(ort_api().GetDimensionsCount(raw, &dims)); !r) return std::move(r).take_error();
    info.type = from_ort(type);
    info.shape.resize(dims);
    if (auto r = check(ort_api().GetDimensions(raw, info.shape.data(), dims)); !r)
        return std::move(r).take_error();
    if (auto r = check(ort_api().GetTensorShapeElementCount(raw, &info.element_count)); !r)
        return std::move(r).take_error();
    return info;
}

template <class T>
Result<std::span<const T>> Tensor::data() const {
    auto info = this->info();
    if (!info) return std::move(info).take_error();
    // The type must match exactly, as the cast below would otherwise reinterpret the bytes.
    if (info->type != element_type_of<T>())
        return make_error(std::string("Tensor holds ") + type_name(info->type) + ", not " +
                          type_name(element_type_of<T>()));
    // A shape with a zero dimension has no elements; it gives an empty span without asking for the
    // memory.
    if (info->element_count == 0) return std::span<const T>{};
    auto bytes = raw_data(value_.get());
    if (!bytes) return std::move(bytes).take_error();
    return std::span<const T>(static_cast<const T*>(*bytes), info->element_count);
}

// Reuses the const version for the checks. Without as_const the call would pick this overload
// again and recurse without end. Casting the const away is sound because this tensor is not const
// and the runtime hands out the memory as mutable.
template <class T>
Result<std::span<T>> Tensor::data() {
    auto view = std::as_const(*this).template data<T>();
    if (!view) return std::move(view).take_error();
    return std::span<T>(const_cast<T*>(view->data()), view->size());
}

// Other files see only the declarations, so a type that is not instantiated here fails at link
// time.
template Result<Tensor> Tensor::from_data<float>(std::span<const int64_t>, std::span<const float>);
template Result<Tensor> Tensor::from_data<int64_t>(std::span<const int64_t>, std::span<const int64_t>);
template Result<Tensor> Tensor::from_data<int32_t>(std::span<const int64_t>, std::span<const int32_t>);
template Result<std::span<float>> Tensor::data<float>();
template Result<std::span<int64_t>> Tensor::data<int64_t>();
template Result<std::span<int32_t>> Tensor::data<int32_t>();
template Result<std::span<const float>> Tensor::data<float>() const;
template Result<std::span<const int64_t>> Tensor::data<int64_t>() const;
template Result<std::span<const int32_t>> Tensor::data<int32_t>() const;

}  // namespace tavelo::onnx
