/*
 * Copies a tar archive entry by entry from a libarchive reader to a libarchive disk writer. Name,
 * type and mode are dealt with before the entry's header is written, since that call is what
 * creates it on disk. A refused entry ends the work with an error but leaves the earlier ones in
 * place, so the caller has to clear `destination`.
 */
#include "shell/updater/update_package.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::shell {
namespace {

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_error(archive* a, const std::string& what) {
    const char* text = archive_error_string(a);
    return "Failed to unpack the update package: " + what + (text ? std::string(": ") + text : std::string());
}

// Compares whole path components, so "a..b" passes and "../b" does not. An empty path, as from an
// entry without a name, is refused.
bool inside(const std::filesystem::path& relative) {
    if (relative.empty() || relative.is_absolute()) return false;
    for (const auto& part : relative)
        if (part == "..") return false;
    return true;
}

Result<void> copy_data(archive* in, archive* out) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
        int rc = archive_read_data_block(in, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) return {};
        // libarchive's failure codes lie below ARCHIVE_WARN, so a mere warning lets the copy go
        // on. The block belongs to the reader and lasts only until the next read, hence it is
        // written at once.
        if (rc < ARCHIVE_WARN) return make_error(archive_error(in, "reading"));
        if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN)
            return make_error(archive_error(out, "writing"));
    }
}

}  // namespace

Result<void> unpack_update_package(const std::filesystem::path& archive_path,
                                   const std::filesystem::path& destination) {
    std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
    std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
    if (!in || !out) return make_error("Failed to unpack the update package: out of memory");
    archive_read_support_filter_all(in.get());
    archive_read_support_format_tar(in.get());
    // Entry names are checked to be relative below and then placed under `destination`, an absolute path.
    archive_write_disk_set_options(
        out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
        return make_error(archive_error(in.get(), "opening"));

    archive_entry* entry = nullptr;
    int entries = 0;
    while (true) {
        int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) return make_error(archive_error(in.get(), "reading"));
        const char* name = archive_entry_pathname(entry);
        std::filesystem::path relative = std::filesystem::path(name ? name : "").lexically_normal();
        // Archives made from "." often hold an entry for the folder itself. `destination` already
        // exists, so this entry is passed over and not counted; a package with nothing else is
        // reported as empty.
        if (relative == ".") continue;
        auto type = archive_entry_filetype(entry);
        // A tar hard link can carry the type of a plain file, so the type test alone would not
        // catch it.
        if (!inside(relative) || archive_entry_hardlink(entry) != nullptr ||
            (type != AE_IFREG && type != AE_IFDIR))
            return make_error(
                "Failed to unpack the update package: it holds an entry that is not a plain file "
                "or folder inside the package: " +
                relative.string());
        archive_entry_set_pathname(entry, (destination / relative).c_str());
        // Keeps the execute bits, which the program needs to start: 0777 and 04755 both become
        // 0755, and 0666 becomes 0644.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
            return make_error(archive_error(out.get(), "writing"));
        if (type == AE_IFREG) {
            auto copied = copy_data(in.get(), out.get());
            if (!copied) return copied;
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
            return make_error(archive_error(out.get(), "writing"));
        ++entries;
    }
    // The disk writer puts off some work, such as setting folder times, until close, so a late
    // failure shows only here.
    if (archive_write_close(out.get()) < ARCHIVE_WARN) return make_error(archive_error(out.get(), "writing"));
    if (entries == 0) return make_error("Failed to unpack the update package: it is empty");
    return {};
}

}  // namespace tavelo::shell
