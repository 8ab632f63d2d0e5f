#include "onnx/ort_api.h"

#include <string>

namespace tavelo::onnx {

const OrtApi& ort_api() {
    // The table is static data inside the library; looking it up once is enough.
    static const OrtApi* const api = OrtGetApiBase()->GetApi(ORT_API_VERSION);
    return *api;
}

Result<void> check(OrtStatus* status) {
    if (status == nullptr) return ok_result();
    std::string message = ort_api().GetErrorMessage(status);
    ort_api().ReleaseStatus(status);
    return make_error(std::move(message));
}

}  // namespace tavelo::onnx
