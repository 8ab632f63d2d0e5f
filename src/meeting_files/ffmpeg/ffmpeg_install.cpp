/*
 * Turns a download address and an expected SHA-256 into an ffmpeg in the bin folder, or into an
 * error saying which stage stopped it. install_ffmpeg runs the stages in order: check the
 * settings, download, hash, unpack, start the new program once, rename. What comes before the
 * renames happens inside an InstallTemp folder, so an early return removes its own leftovers and
 * leaves the installed programs as they were. unpack_wanted reads the archive through libarchive
 * and copies out only the names in kWantedEntries.
 */
#include "meeting_files/ffmpeg/ffmpeg_install.h"

#include "core/logging/log.h"
#include "meeting_files/ffmpeg/child_process.h"
#include "net/download.h"
#include "platform/fd.h"
#include "platform/file_sha256.h"
#include "platform/url_policy.h"
#include "util/ascii.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

using tavelo::util::ascii_lower;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::meeting_files::ffmpeg {

using platform::check_outbound_url;

namespace {
constexpr std::string_view kLogTarget = "app_lib::audio::ffmpeg";
namespace fs = std::filesystem;

constexpr std::array<std::string_view, 2> kWantedEntries = {"ffmpeg", "ffprobe"};
constexpr la_int64_t kMaxEntryBytes = 512LL * 1024 * 1024;
constexpr std::chrono::seconds kVersionTimeout{10};

// A private temporary folder next to the target, removed with its content when done.
class InstallTemp {
public:
    static Result<InstallTemp> create(const fs::path& parent) {
        // mkdtemp replaces the six X in place and makes the folder with mode 0700, so the pattern
        // must be a writable string and afterwards holds the real name.
        std::string pattern = (parent / ".ffmpeg-install-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return make_error(std::strerror(errno));
        return InstallTemp(fs::path(pattern));
    }
    // The moved-from object keeps an empty path, which the destructor takes as nothing to remove;
    // otherwise handing the object on through Result would delete a folder still in use.
    InstallTemp(InstallTemp&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    InstallTemp(const InstallTemp&) = delete;
    InstallTemp& operator=(const InstallTemp&) = delete;
    ~InstallTemp() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    explicit InstallTemp(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

// A SHA-256 is 32 bytes, so 64 hex digits. Either case passes here; install_ffmpeg lowers it
// before comparing.
bool is_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Takes only the wanted names, as regular files at the archive's top level.
Result<void> unpack_wanted(const fs::path& archive_path, const fs::path& into) {
    std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
    archive_read_support_format_zip(reader.get());
    archive_read_support_filter_none(reader.get());
    if (archive_read_open_filename(reader.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK)
        return make_error(fmt::format("cannot open the archive: {}", archive_error_string(reader.get())));
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        std::string_view name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        // "./ffmpeg" counts as "ffmpeg", while "bin/ffmpeg" or "../ffmpeg" still contains a slash
        // and matches no wanted name.
        if (name.starts_with("./")) name.remove_prefix(2);
        bool wanted = false;
        for (auto w : kWantedEntries) wanted = wanted || name == w;
        if (!wanted || archive_entry_filetype(entry) != AE_IFREG ||
            archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr) {
            archive_read_data_skip(reader.get());
            continue;
        }
        // The declared size can be absent or wrong, so this only refuses early; the running total
        // below is what holds the limit.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > kMaxEntryBytes)
            return make_error(fmt::format("archive entry {} is too large", name));
        const fs::path target = into / std::string(name);
        // O_EXCL makes a second entry of the same name fail with EEXIST instead of overwriting the
        // first.
        platform::Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700));
        if (!fd)
            return make_error(fmt::format("cannot create {}: {}", target.string(), std::strerror(errno)));
        la_int64_t total = 0;
        char buffer[65536];
        for (;;) {
            la_ssize_t n = archive_read_data(reader.get(), buffer, sizeof buffer);
            if (n == 0) break;
            if (n < 0)
                return make_error(
                    fmt::format("cannot unpack {}: {}", name, archive_error_string(reader.get())));
            total += n;
            if (total > kMaxEntryBytes) return make_error(fmt::format("archive entry {} is too large", name));
            // write may take less than it is given: of 65536 bytes it may take 40000, and the next
            // round writes the remaining 25536 from that offset.
            for (la_ssize_t at = 0; at < n;) {
                ssize_t w = ::write(fd.get(), buffer + at, static_cast<std::size_t>(n - at));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return make_error(std::strerror(errno));
                at += w;
            }
        }
        // A delayed write error may show only at fsync or close, so an entry counts as unpacked
        // only when both succeed.
        if (::fsync(fd.get()) != 0 || fd.close() != 0) return make_error(std::strerror(errno));
        ::chmod(target.c_str(), 0755);
    }
    // The loop goes on only for ARCHIVE_OK, so a libarchive warning ends it too and is reported
    // here like a damaged archive.
    if (status != ARCHIVE_EOF)
        return make_error(fmt::format("cannot read the archive: {}", archive_error_string(reader.get())));
    return {};
}

}  // namespace

Result<std::string> sha256_file(const fs::path& path) {
    auto digest = platform::file_sha256_hex(path);
    if (!digest) return make_error(fmt::format("cannot read {}", path.string()));
    return std::move(*digest);
}

Result<std::string> read_ffmpeg_version(const fs::path& ffmpeg) {
    auto run = run_process(ffmpeg, {"-version"}, {}, StdinMode::Closed, kVersionTimeout);
    if (!run) return std::move(run).take_error();
    if (!run->status.success())
        return make_error(fmt::format("ffmpeg -version failed with {}", run->status.text()));
    constexpr std::string_view kPrefix = "ffmpeg version ";
    if (!run->out.starts_with(kPrefix)) return make_error("ffmpeg -version printed no version");
    std::string rest = run->out.substr(kPrefix.size());
    // With neither a space nor a newline left, find_first_of gives npos and substr keeps the whole
    // rest.
    return rest.substr(0, rest.find_first_of(" \n"));
}

Result<fs::path> install_ffmpeg(const FfmpegInstallConfig& config, const net::TransferSettings& client) {
    if (config.download_url.empty()) return make_error("no ffmpeg download location is configured");
    if (auto allowed = check_outbound_url(config.download_url); !allowed)
        return make_error(fmt::format("ffmpeg download location refused: {}", allowed.error()));
    if (!is_hex_digest(config.sha256_hex)) return make_error("no valid ffmpeg archive digest is configured");

    std::error_code ec;
    fs::create_directories(config.bin_dir, ec);
    if (ec) return make_error(fmt::format("cannot create {}: {}", config.bin_dir.string(), ec.message()));
    ::chmod(config.bin_dir.c_str(), 0700);

    // Placed inside bin_dir so the later renames stay on one filesystem; a rename across
    // filesystems would fail. The object lives to the end of the function, so each return below
    // also removes the folder.
    auto temp = InstallTemp::create(config.bin_dir);
    if (!temp) return std::move(temp).take_error();
    const fs::path archive_path = temp->path() / "ffmpeg.zip";

    LOG_DEBUG("downloading from: {:?}", config.download_url);
    auto downloaded = net::download_file_with_retry(
        client, config.download_url, archive_path, net::DownloadConfig{}, [](std::uint64_t, std::uint64_t) {},
        [] { return false; });
    if (!downloaded) return std::move(downloaded).take_error();
    LOG_DEBUG("downloaded package: {:?}", archive_path.string());

    auto digest = sha256_file(archive_path);
    if (!digest) return std::move(digest).take_error();
    // sha256_file gives lower-case hex, so a digest configured in upper case is lowered first, or
    // the right archive would be refused.
    if (*digest != ascii_lower(config.sha256_hex)) {
        fs::remove(archive_path, ec);
        return make_error("the downloaded ffmpeg archive does not match its pinned digest");
    }

    LOG_DEBUG("extracting...");
    const fs::path unpacked = temp->path() / "unpacked";
    if (::mkdir(unpacked.c_str(), 0700) != 0) return make_error(std::strerror(errno));
    if (auto unpack = unpack_wanted(archive_path, unpacked); !unpack) return std::move(unpack).take_error();
    if (!fs::is_regular_file(unpacked / "ffmpeg", ec))
        return make_error("the archive holds no ffmpeg executable");

    // Run while still in the temporary folder: a build that cannot start on this machine, or takes
    // more than ten seconds, fails here before it can replace a working one.
    auto version = read_ffmpeg_version(unpacked / "ffmpeg");
    if (!version) return std::move(version).take_error();

    // ffmpeg is known to be present by now; ffprobe is optional and is passed over when the
    // archive has none.
    for (auto name : kWantedEntries) {
        const fs::path from = unpacked / std::string(name);
        if (!fs::exists(from, ec)) continue;
        fs::rename(from, config.bin_dir / std::string(name), ec);
        if (ec) return make_error(fmt::format("cannot install {}: {}", name, ec.message()));
    }
    LOG_DEBUG("done! installed ffmpeg version {}", *version);
    return config.bin_dir / "ffmpeg";
}

}  // namespace tavelo::meeting_files::ffmpeg
