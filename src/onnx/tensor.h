#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "onnx/ort_api.h"

namespace tavelo::onnx {

enum class ElementType { Float, Int64, Int32, Other };

struct TensorInfo {
    ElementType type = ElementType::Other;
    std::vector<int64_t> shape;
    std::size_t element_count = 0;
};

// An ONNX Runtime value holding a tensor. Tensors we create own their memory
// (the runtime's default CPU allocator), so they can be filled in place and
// reused from run to run.
class Tensor {
public:
    // A zero-filled tensor.
    static util::Result<Tensor> create(ElementType type, std::span<const int64_t> shape);
    // A tensor holding a copy of `data`; its length must match the shape.
    template <class T>
    static util::Result<Tensor> from_data(std::span<const int64_t> shape, std::span<const T> data);

    // Takes ownership of a value the runtime returned.
    static Tensor adopt(OrtValue* value) { return Tensor(value); }

    util::Result<TensorInfo> info() const;

    // The elements, checked against the element type (float, int64_t or int32_t).
    template <class T>
    util::Result<std::span<T>> data();
    template <class T>
    util::Result<std::span<const T>> data() const;

    const OrtValue* get() const { return value_.get(); }

private:
    explicit Tensor(OrtValue* value) : value_(value) {}
    std::unique_ptr<OrtValue, ReleaseValue> value_;
};

}  // namespace tavelo::onnx
