#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace tavelo::whisper_engine::testing {

// A private temporary folder removed with its contents.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "whisper-test-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A (sparse) file of `size` bytes that begins with `header`.
inline void write_sized_file(const std::filesystem::path& path, const std::string& header, std::uint64_t size) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(header.data(), static_cast<std::streamsize>(header.size()));
    }
    std::filesystem::resize_file(path, size);
}

// The first `size` bytes of `from`.
inline void write_truncated_copy(const std::filesystem::path& from, const std::filesystem::path& to, std::uint64_t size) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(to, size);
}

inline const std::string kGgmlHeader("\x6C\x6D\x67\x67", 4);

}  // namespace tavelo::whisper_engine::testing
