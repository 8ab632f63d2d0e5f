/*
 * Helpers that build model-like files of a chosen size for tests, either from a short header or by
 * cutting down a real file.
 */
#pragma once

#include "tests/support/temp_dir.h"

#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tavelo::whisper_engine::testing {

using tavelo::testing::TempDir;

// A (sparse) file of `size` bytes that begins with `header`.
inline void write_sized_file(const std::filesystem::path& path, const std::string& header,
                             std::uint64_t size) {
    {
        // The inner scope closes the stream, so the header is written out before the file is
        // resized.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
    }
    std::filesystem::resize_file(path, size);
}

// The first `size` bytes of `from`.
inline void write_truncated_copy(const std::filesystem::path& from, const std::filesystem::path& to,
                                 std::uint64_t size) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    // A size beyond the source's length would extend the copy with zeros instead of cutting it.
    std::filesystem::resize_file(to, size);
}

inline const std::string kGgmlHeader("\x6C\x6D\x67\x67", 4);

}  // namespace tavelo::whisper_engine::testing
