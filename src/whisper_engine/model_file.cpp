/*
 * Checks model files before they are used, at two depths. The quick check compares the first four
 * bytes with a list of magics. The thorough one walks the file from front to back through a
 * bounded reader, and each section must fit in the bytes that remain before the next is read. It
 * seeks over filters, token text and weights, so its cost follows the number of entries rather
 * than the file size. It separates a file that cannot be opened or measured from one whose
 * contents are wrong.
 */
#include "whisper_engine/model_file.h"

#include "whisper_engine/text_utils.h"

#include <ggml.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <system_error>

using tavelo::util::make_error;
using tavelo::util::ok_result;
using tavelo::util::Result;

namespace tavelo::whisper_engine {
namespace {

// Compared with a value built from the lowest byte up: a file starting with the bytes 6C 6D 67 67
// gives 0x67676D6C, the first entry.
constexpr std::array<std::uint32_t, 6> kAcceptedMagics = {
    0x67676D6C, 0x6C6D6767,  // GGML
    0x67676D66, 0x666D6767,  // GGMF
    0x46554747, 0x47475546,  // GGUF
};

// Bounds well above every released Whisper model; they only keep garbage away from the loader.
constexpr std::int32_t kMaxVocab = 1'000'000;
constexpr std::int32_t kMaxCtx = 65'536;
constexpr std::int32_t kMaxState = 16'384;
constexpr std::int32_t kMaxLayers = 256;
constexpr std::int32_t kMaxMels = 1'024;
constexpr std::int32_t kMaxFft = 65'536;
constexpr std::uint32_t kMaxTokenBytes = 65'536;
constexpr std::int32_t kMaxTensorName = 1'024;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Keeps offset_ at or below size_, so remaining() cannot wrap around. It borrows the FILE, which
// must outlive it, and expects it to stand at the start.
class LayoutReader {
public:
    LayoutReader(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}

    std::uint64_t remaining() const { return size_ - offset_; }

    bool read_i32(std::int32_t& out) { return read_raw(&out, sizeof(out)); }
    bool read_u32(std::uint32_t& out) { return read_raw(&out, sizeof(out)); }

    // The bound is tested first because seeking past the end of a file succeeds, and a truncated
    // file would otherwise go unnoticed.
    bool skip(std::uint64_t bytes) {
        if (bytes > remaining()) return false;
        offset_ += bytes;
        return fseeko(file_, static_cast<off_t>(offset_), SEEK_SET) == 0;
    }

private:
    // Bytes are taken in the machine's own order, with no swapping.
    bool read_raw(void* out, std::size_t bytes) {
        if (bytes > remaining()) return false;
        if (std::fread(out, 1, bytes, file_) != bytes) return false;
        offset_ += bytes;
        return true;
    }

    std::FILE* file_;
    std::uint64_t size_;
    std::uint64_t offset_ = 0;
};

bool in_range(std::int32_t v, std::int32_t lo, std::int32_t hi) { return v >= lo && v <= hi; }

LayoutReport format_error(std::string detail) { return {LayoutCheck::FormatError, std::move(detail)}; }

}  // namespace

Result<void> validate_model_file(const std::filesystem::path& path) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return make_error("Failed to open model file: " + errno_text(errno));

    std::array<unsigned char, 4> header{};
    std::size_t got = std::fread(header.data(), 1, header.size(), file.get());
    if (got != header.size()) {
        // A short read without a stream error means the file has fewer than four bytes, so errno
        // would say nothing useful.
        std::string cause = std::ferror(file.get()) ? errno_text(errno) : "failed to fill whole buffer";
        return make_error("Failed to read model file header: " + cause);
    }
    std::uint32_t value =
        static_cast<std::uint32_t>(header[0]) | (static_cast<std::uint32_t>(header[1]) << 8) |
        (static_cast<std::uint32_t>(header[2]) << 16) | (static_cast<std::uint32_t>(header[3]) << 24);
    for (auto magic : kAcceptedMagics) {
        if (value == magic) return ok_result();
    }
    // The four bytes may be anything, so they are made valid UTF-8 before they enter the message.
    std::string text =
        to_valid_utf8(std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
    return make_error("Invalid model file: missing GGML/GGUF magic number. Found: " + debug_quoted(text));
}

LayoutReport check_model_layout(const std::filesystem::path& path) {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) return {LayoutCheck::FileError, ec.message()};
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return {LayoutCheck::FileError, errno_text(errno)};
    LayoutReader in(file.get(), size);

    std::uint32_t magic = 0;
    // Narrower than validate_model_file: a GGUF or byte-swapped file passes there and is refused
    // here.
    if (!in.read_u32(magic) || magic != WSP_GGML_FILE_MAGIC)
        return format_error("invalid model data (bad magic)");

    std::array<std::int32_t, 11> hp{};
    // The values are stored one after another, so the names bound below must keep this order.
    for (auto& v : hp) {
        if (!in.read_i32(v)) return format_error("truncated hyper-parameters");
    }
    const auto [n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx, n_text_state,
                n_text_head, n_text_layer, n_mels, ftype] = hp;
    // The order matters: each head count is known to be at least 1 before it is used as a divisor.
    // With a state of 384, 6 heads pass and 7 do not.
    const bool hparams_ok = in_range(n_vocab, 1, kMaxVocab) && in_range(n_audio_ctx, 1, kMaxCtx) &&
                            in_range(n_audio_state, 1, kMaxState) &&
                            in_range(n_audio_head, 1, n_audio_state) && n_audio_state % n_audio_head == 0 &&
                            in_range(n_audio_layer, 1, kMaxLayers) && in_range(n_text_ctx, 1, kMaxCtx) &&
                            n_text_state == n_audio_state && in_range(n_text_head, 1, n_text_state) &&
                            n_text_state % n_text_head == 0 && in_range(n_text_layer, 1, kMaxLayers) &&
                            in_range(n_mels, 1, kMaxMels) && ftype >= 0;
    if (!hparams_ok) return format_error("invalid hyper-parameters");
    // The file type also carries a quantization version in its higher part, and the remainder
    // drops it.
    if (wsp_ggml_ftype_to_wsp_ggml_type(static_cast<wsp_ggml_ftype>(ftype % WSP_GGML_QNT_VERSION_FACTOR)) ==
        WSP_GGML_TYPE_COUNT) {
        return format_error("invalid model (bad ftype value " + std::to_string(ftype) + ")");
    }

    std::int32_t filter_mels = 0, filter_fft = 0;
    // The filter table is a float for each mel and FFT bin: 80 by 201 gives 16,080 values, so
    // 64,320 bytes are skipped.
    if (!in.read_i32(filter_mels) || !in.read_i32(filter_fft) || !in_range(filter_mels, 1, kMaxMels) ||
        !in_range(filter_fft, 1, kMaxFft) ||
        !in.skip(static_cast<std::uint64_t>(filter_mels) * static_cast<std::uint64_t>(filter_fft) *
                 sizeof(float))) {
        return format_error("invalid mel filters");
    }

    std::int32_t vocab_count = 0;
    if (!in.read_i32(vocab_count) || !in_range(vocab_count, 0, kMaxVocab))
        return format_error("invalid vocabulary");
    // Each token is a length followed by that many bytes. A length of zero is accepted, and the
    // count is not compared with n_vocab.
    for (std::int32_t i = 0; i < vocab_count; ++i) {
        std::uint32_t len = 0;
        if (!in.read_u32(len) || len > kMaxTokenBytes || !in.skip(len))
            return format_error("invalid vocabulary");
    }

    // The loader stops at the first tensor header it cannot read whole.
    const std::int64_t expected_tensors =
        11 + 15 * static_cast<std::int64_t>(n_audio_layer) + 24 * static_cast<std::int64_t>(n_text_layer);
    std::int64_t tensors = 0;
    // A tensor header starts with three 32-bit values, so up to 11 trailing bytes end the walk
    // without an error.
    while (in.remaining() >= 3 * sizeof(std::int32_t)) {
        std::int32_t n_dims = 0, name_len = 0, ttype = 0;
        in.read_i32(n_dims);
        in.read_i32(name_len);
        in.read_i32(ttype);
        if (!in_range(n_dims, 0, 4) || !in_range(name_len, 1, kMaxTensorName) ||
            !in_range(ttype, 0, WSP_GGML_TYPE_COUNT - 1)) {
            return format_error("invalid tensor header");
        }
        const auto type = static_cast<wsp_ggml_type>(ttype);
        const std::int64_t block = wsp_ggml_blck_size(type);
        const std::size_t type_size = wsp_ggml_type_size(type);
        // Both values feed the arithmetic below, and a block size of zero would divide by zero.
        if (block <= 0 || type_size == 0) return format_error("invalid tensor type");

        // Starting at 1 makes a tensor without dimensions a single element. Both factors stay
        // within 32 bits, so the 64-bit product cannot overflow before the limit is tested.
        std::int64_t elements = 1;
        std::int32_t ne0 = 1;
        for (std::int32_t d = 0; d < n_dims; ++d) {
            std::int32_t ne = 0;
            if (!in.read_i32(ne) || ne < 1) return format_error("invalid tensor shape");
            if (d == 0) ne0 = ne;
            elements *= ne;
            if (elements > std::numeric_limits<std::int32_t>::max())
                return format_error("invalid tensor shape");
        }
        // Blocks run along the first dimension. Once that is a multiple of the block size, so is
        // the element count, and the division is exact: 384 by 1536 elements in blocks of 32 make
        // 18,432 blocks, which at 18 bytes each take 331,776 bytes.
        if (ne0 % block != 0) return format_error("invalid tensor shape");
        const std::uint64_t data_bytes = static_cast<std::uint64_t>(elements / block) * type_size;
        if (!in.skip(static_cast<std::uint64_t>(name_len)) || !in.skip(data_bytes)) {
            return format_error("truncated tensor data");
        }
        // Only the number of tensors is compared; their names are skipped. Stopping at the first
        // one too many keeps a long tail from being walked.
        if (++tensors > expected_tensors) return format_error("unexpected tensor count");
    }
    if (tensors != expected_tensors) return format_error("not all tensors present");
    return {};
}

}  // namespace tavelo::whisper_engine
