/*
 * Reads another process's memory, thread and descriptor figures from /proc, and writes files whose
 * bytes can be recomputed from their offset. The figures share one line-by-line search of the
 * status file, which turns an unreadable process into 0. The file writer and any checker of its
 * output meet in one pure function from offset to byte, so no expected copy has to be kept.
 */
#include "tests/support/process_probe.h"

#include <algorithm>
#include <fstream>

namespace tavelo::testing {
namespace {

// `field` carries its colon, so a longer name with the same beginning cannot match. For "VmRSS:
// 5120 kB", stoull skips the blanks and stops before " kB", giving 5120, which the memory readers
// multiply by 1024.
std::size_t status_field(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size()));
    return 0;
}

}  // namespace

std::size_t peak_rss_bytes(pid_t pid) { return status_field(pid, "VmHWM:") * 1024; }

std::size_t rss_bytes(pid_t pid) { return status_field(pid, "VmRSS:") * 1024; }

std::size_t thread_count(pid_t pid) { return status_field(pid, "Threads:"); }

bool reset_peak_rss(pid_t pid) {
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    // Writing 5 here makes the kernel reset VmHWM to the current resident size. The flush below
    // forces the write out, so that a refusal shows in the returned stream state.
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

std::vector<std::string> open_fds(pid_t pid) {
    std::vector<std::string> targets;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        // A descriptor may close between the listing and this read; it then adds an empty string
        // instead of throwing.
        std::error_code link_ec;
        targets.push_back(std::filesystem::read_symlink(entry.path(), link_ec).string());
    }
    return targets;
}

std::size_t count_starting(const std::vector<std::string>& targets, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(targets.begin(), targets.end(),
                                                  [&](const auto& t) { return t.rfind(prefix, 0) == 0; }));
}

// The i / 251 term breaks the 256-byte period that i * 7 alone would have: byte 0 is 0 but byte
// 256 is 1793 & 0xff = 1.
unsigned char pattern_byte(std::size_t i) { return static_cast<unsigned char>((i * 7 + i / 251) & 0xff); }

std::filesystem::path write_pattern_file(const std::filesystem::path& file, std::size_t size) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t done = 0; done < size; done += block.size()) {
        // Shortens the last block, and `done` then advances by that shorter length: 1.5 MiB is
        // written as 1 MiB and 512 KiB. Size 0 leaves an empty file.
        block.resize(std::min(block.size(), size - done));
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(pattern_byte(done + i));
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return file;
}

}  // namespace tavelo::testing
