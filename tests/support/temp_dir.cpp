/*
 * Creates a uniquely named folder under the system's temporary path and deletes it with its
 * contents on destruction, even where a test has taken permissions away.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace tavelo::testing {

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    // mkdtemp overwrites the six X characters in place, so it needs a writable, null-terminated
    // copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TempDir::~TempDir() {
    namespace fs = std::filesystem;
    // Errors are collected and ignored, since a destructor must not throw.
    std::error_code ec;
    // Tests lock folders to provoke write errors; give them back before removing.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    // Each folder is unlocked before the iterator steps into it on the next increment.
    for (auto& entry : fs::recursive_directory_iterator(path_, ec))
        if (entry.is_directory(ec))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

}  // namespace tavelo::testing
