#pragma once

// What a test reads of another process (/proc) and the patterned files it feeds it.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace tavelo::testing {

// The peak resident memory of a process so far (VmHWM), in bytes; 0 when it cannot be read.
std::size_t peak_rss_bytes(pid_t pid);
// Its resident memory now (VmRSS), in bytes.
std::size_t rss_bytes(pid_t pid);
// How many threads it runs now; 0 when it cannot be read.
std::size_t thread_count(pid_t pid);
// Starts the peak over from the memory resident now, so a later peak is that of what follows.
bool reset_peak_rss(pid_t pid);

// What the process's descriptors point at ("socket:[…]", file paths).
std::vector<std::string> open_fds(pid_t pid);
std::size_t count_starting(const std::vector<std::string>& targets, const std::string& prefix);

// Byte `i` of a pattern in which a shifted, dropped or repeated piece shows.
unsigned char pattern_byte(std::size_t i);
// Writes the pattern's first `size` bytes to `file` (creating its folder).
std::filesystem::path write_pattern_file(const std::filesystem::path& file, std::size_t size);

}  // namespace tavelo::testing
