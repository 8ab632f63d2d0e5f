#include "onnx/ort_api.h"

#include "platform/fd.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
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

// The library the build found, or an absolute path given for this process (a test's broken runtime, a
// runtime installed elsewhere).
std::string library_path() {
    const char* chosen = std::getenv("TAVELO_ONNXRUNTIME_LIBRARY");
    if (chosen && chosen[0] == '/') return chosen;
    return TAVELO_ONNXRUNTIME_LIBRARY;
}

// A library cut short (a broken copy, a full disk during an install) is mapped by the loader as its headers
// say, and the first touch past the file's end ends the process with SIGBUS: its headers are checked against
// its size first. Nothing when it can be handed to the loader.
std::optional<std::string> cut_short(const std::string& path) {
    const platform::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return std::nullopt;  // the loader says why
    const int fd = file.get();
    struct stat info {};
    Elf64_Ehdr header{};
    std::optional<std::string> problem;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = "not a regular file";
    } else if (::pread(fd, &header, sizeof header, 0) != ssize_t(sizeof header) ||
               std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
               header.e_phentsize != sizeof(Elf64_Phdr)) {
        problem = "not a 64-bit shared library";
    } else {
        const auto size = std::uint64_t(info.st_size);
        if (header.e_shoff + std::uint64_t(header.e_shnum) * header.e_shentsize > size) problem = "cut short";
        for (std::uint16_t i = 0; !problem && i < header.e_phnum; ++i) {
            Elf64_Phdr segment{};
            const bool read = ::pread(fd, &segment, sizeof segment,
                                      off_t(header.e_phoff + i * sizeof segment)) == ssize_t(sizeof segment);
            if (!read || (segment.p_type == PT_LOAD && segment.p_offset + segment.p_filesz > size))
                problem = "cut short";
        }
    }
    return problem;
}

LoadedRuntime load_runtime() {
    if (!kTelemetryOff) return {nullptr, "Cannot load ONNX Runtime: its telemetry could not be turned off"};
    const std::string path = library_path();
    if (auto problem = cut_short(path))
        return {nullptr, "Cannot load ONNX Runtime: " + path + " is " + *problem};
    // Never closed: sessions live until the process ends.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = dlerror();
        return {nullptr, std::string("Cannot load ONNX Runtime: ") + (reason ? reason : path)};
    }
    auto* api_base = reinterpret_cast<const OrtApiBase* (*)()>(dlsym(library, "OrtGetApiBase"));
    if (!api_base) return {nullptr, "Cannot load ONNX Runtime: " + path + " has no OrtGetApiBase"};
    const OrtApiBase* base = api_base();
    const OrtApi* api = base ? base->GetApi(ORT_API_VERSION) : nullptr;
    if (!api) {
        const char* version = base && base->GetVersionString ? base->GetVersionString() : nullptr;
        return {nullptr, "Cannot load ONNX Runtime: " + path + " (version " +
                             (version ? version : "unknown") + ") does not offer API version " +
                             std::to_string(ORT_API_VERSION)};
    }
    return {api, {}};
}

// Set once the load below has its outcome, for callers that must not wait for it.
std::atomic<bool>& runtime_known() {
    static std::atomic<bool> known{false};
    return known;
}

// The table is static data inside the library; loading and looking it up once is enough.
const LoadedRuntime& runtime() {
    static const LoadedRuntime loaded = [] {
        LoadedRuntime outcome = load_runtime();
        runtime_known().store(true, std::memory_order_release);
        return outcome;
    }();
    return loaded;
}

Result<void> outcome(const LoadedRuntime& loaded) {
    if (loaded.api) return ok_result();
    return make_error(util::ErrorKind::RuntimeUnavailable, loaded.error);
}

}  // namespace

Result<void> load_ort() { return outcome(runtime()); }

std::optional<Result<void>> ort_load_outcome() {
    if (!runtime_known().load(std::memory_order_acquire)) return std::nullopt;
    return outcome(runtime());
}

const OrtApi& ort_api() { return *runtime().api; }

Result<void> check(OrtStatus* status) {
    if (status == nullptr) return ok_result();
    std::string message = ort_api().GetErrorMessage(status);
    const OrtErrorCode code = ort_api().GetErrorCode(status);
    ort_api().ReleaseStatus(status);
    const bool not_a_model =
        code == ORT_INVALID_PROTOBUF || code == ORT_INVALID_GRAPH || code == ORT_NO_MODEL;
    return make_error(not_a_model ? util::ErrorKind::InvalidFile : util::ErrorKind::Other,
                      std::move(message));
}

}  // namespace tavelo::onnx
