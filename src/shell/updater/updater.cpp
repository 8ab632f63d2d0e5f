/*
 * Finds a newer release, downloads it and lays it out in a folder from which it can be started.
 * `check` fetches the manifest and keeps the package's address and signature under a handle;
 * `download_and_install` takes only that handle, verifies the package and passes it to `stage`.
 * `newest_staged_program` later finds the result by its folder name, so the disk is the only link
 * between the two. One mutex guards the handles and another the staging; neither is held during a
 * network transfer.
 */
#include "shell/updater/updater.h"

#include "core/logging/log.h"
#include "net/download.h"
#include "shell/updater/minisign.h"
#include "shell/updater/semver.h"
#include "shell/updater/update_package.h"
#include "util/json_limits.h"
#include "util/random_token.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <system_error>

using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::parse_json_bounded;
using tavelo::util::random_hex_token;
using tavelo::util::Result;

namespace tavelo::shell {

using net::HttpClientOptions;

namespace {

constexpr std::string_view kLogTarget = "app_lib::updater";
constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
constexpr const char* kProgramName = "tavelo";
// The program loads one of these from its own folder at every start (see main.cpp).
constexpr std::array<const char*, 2> kLibraryNames = {"libtavelo.so", "libtavelo-windowless.so"};
// Publishing a ninth update pushes one out; its handle is then answered with "Unknown update
// handle" and a new check is needed.
constexpr std::size_t kKeptHandles = 8;

// Meant for the small manifest alone: one minute in all and at most 1 MiB of body. Packages use
// the client from net::download_http_client, since these limits could cut them off.
HttpClientOptions manifest_client_options() {
    HttpClientOptions options;
    options.total_timeout = std::chrono::seconds(60);
    options.max_body_bytes = kMaxManifestBytes;
    return options;
}

// A value of another type counts as missing, so a "version" of 3 is refused just like no version
// at all.
std::optional<std::string> optional_text(const Json& manifest, const char* key) {
    if (!manifest.contains(key) || !manifest[key].is_string()) return std::nullopt;
    return manifest[key].get<std::string>();
}

// symlink_status does not follow links, so a link to a program is refused. A path that does not
// exist is not a regular file and fails as well.
bool is_program(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)) &&
           ::access(path.c_str(), X_OK) == 0;
}

bool is_library(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    // On error file_size returns the largest possible number, which is above zero, so `ec` must be
    // looked at again after the call.
    return !ec && std::filesystem::is_regular_file(status) && std::filesystem::file_size(path, ec) > 0 && !ec;
}

// What a package must hold to start: the program and both application libraries, as plain files.
Result<void> check_complete(const std::filesystem::path& folder) {
    if (!is_program(folder / kProgramName)) return make_error("The update package holds no program");
    for (const char* library : kLibraryNames)
        if (!is_library(folder / library))
            return make_error(std::string("The update package lacks ") + library);
    return {};
}

Result<void> make_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return make_error("Failed to create " + dir.string() + ": " + ec.message());
    ::chmod(dir.c_str(), 0700);
    return {};
}

}  // namespace

Updater::Updater(UpdaterSettings settings)
    : settings_(std::move(settings)), client_(manifest_client_options()) {}

// An absent date or text is written as null, so all four keys are present. "rid" is the number
// that `download_and_install` takes.
Json Updater::to_json(const UpdateRecord& record) {
    return Json{{"rid", record.handle},
                {"version", record.version},
                {"date", record.date ? Json(*record.date) : Json(nullptr)},
                {"body", record.notes ? Json(*record.notes) : Json(nullptr)}};
}

Result<std::optional<UpdateRecord>> Updater::check() {
    // An empty endpoint turns updates off, as for every other service: nothing to offer, nothing failed.
    if (settings_.endpoint.empty()) {
        LOG_DEBUG("Update check skipped: no update endpoint is configured");
        return std::optional<UpdateRecord>();
    }
    auto running = parse_semantic_version(settings_.running_version);
    if (!running) return make_error("The running version is not a semantic version");
    auto response = client_.get(settings_.endpoint);
    if (!response) return make_error("Could not fetch the update manifest: " + response.error());
    if (!response->is_success())
        return make_error("Could not fetch the update manifest: " + response->status_text());
    if (response->body_error)
        return make_error("Could not fetch the update manifest: " + *response->body_error);

    Json manifest = parse_json_bounded(response->body);
    if (!manifest.is_object()) return make_error("The update manifest is not a JSON object");
    auto version_text = optional_text(manifest, "version");
    auto url = optional_text(manifest, "url");
    auto signature = optional_text(manifest, "signature");
    if (!version_text || !url || !signature)
        return make_error("The update manifest lacks its version, url or signature");
    auto version = parse_semantic_version(*version_text);
    if (!version)
        return make_error("The update manifest's version is not a semantic version: " + *version_text);
    // Build metadata plays no part in precedence: with 1.2.3 running, 1.2.3+5 counts as equal and
    // is not offered.
    if (*version <= *running) return std::optional<UpdateRecord>();

    // Taken only after the fetch and the parsing, so a slow server does not hold up an install
    // that is looking up its handle.
    std::lock_guard lock(mutex_);
    UpdateRecord record{next_handle_++, *version_text, optional_text(manifest, "pub_date"),
                        optional_text(manifest, "notes")};
    published_[record.handle] = Published{*version_text, *url, *signature};
    // Every home visit checks; only the latest few handles can still be waiting for their install.
    while (published_.size() > kKeptHandles) published_.erase(published_.begin());
    return std::optional<UpdateRecord>(std::move(record));
}

// The handle is not used up: after a failed install the same one can be tried again for as long as
// it is kept.
Result<void> Updater::download_and_install(int handle) {
    Published published;
    {
        std::lock_guard lock(mutex_);
        auto found = published_.find(handle);
        if (found == published_.end()) return make_error("Unknown update handle");
        published = found->second;
    }
    // Key and signature text are decoded first, so a bad setting or manifest is reported without a
    // download.
    auto key = parse_minisign_public_key(settings_.public_key);
    if (!key) return std::move(key).take_error();
    auto signature = decode_base64_text(published.signature);
    if (!signature) return make_error("The update manifest's signature is not Base64 text");
    if (auto made = make_private_dir(settings_.updates_dir); !made) return made;

    auto package = settings_.updates_dir / (".incoming-" + random_hex_token(8) + ".pkg");
    auto client = net::download_http_client();
    auto downloaded = net::download_file_with_retry(
        client, published.url, package, net::DownloadConfig{}, [](std::uint64_t, std::uint64_t) {},
        [] { return false; });
    std::error_code ec;
    if (!downloaded) {
        std::filesystem::remove(package, ec);
        return make_error("Failed to download the update: " + downloaded.error());
    }
    // Must come before `stage`: until this succeeds the package is just bytes from the network,
    // and unpacking would lay them out as a program to start.
    auto verified = verify_minisign_signature(*key, package, *signature);
    if (!verified) {
        std::filesystem::remove(package, ec);
        LOG_WARN("Update {} refused and deleted: {}", published.version, verified.error());
        return make_error("The update package's signature does not verify: " + verified.error());
    }
    auto staged = stage(published, package);
    std::filesystem::remove(package, ec);
    if (!staged) return staged;
    LOG_INFO("Update {} verified and staged", published.version);
    return {};
}

Result<void> Updater::stage(const Published& published, const std::filesystem::path& package) {
    // Unpacked beside the staged folder and not in it, so `newest_staged_program` does not come
    // upon a half-written version. The shared parent also keeps the rename within one file system
    // in ordinary setups.
    auto incoming = settings_.updates_dir / (".incoming-" + random_hex_token(8));
    auto staged_root = settings_.updates_dir / "staged";
    if (auto made = make_private_dir(incoming); !made) return made;
    if (auto made = make_private_dir(staged_root); !made) return made;
    std::error_code ec;
    // Two pages may install the same version at once; the folder swap below is one at a time.
    std::lock_guard lock(stage_mutex_);
    auto unpacked = unpack_update_package(package, incoming);
    if (unpacked) unpacked = check_complete(incoming);
    if (!unpacked) {
        std::filesystem::remove_all(incoming, ec);
        LOG_WARN("Update {} refused: {}", published.version, unpacked.error());
        return unpacked;
    }
    // The version parsed as a semantic version, so it is a plain folder name.
    auto target = staged_root / published.version;
    // A rename cannot replace a folder that has content, so an earlier staging of the same version
    // has to go first.
    std::filesystem::remove_all(target, ec);
    std::filesystem::rename(incoming, target, ec);
    if (ec) {
        std::filesystem::remove_all(incoming, ec);
        return make_error("Failed to stage the update: " + ec.message());
    }
    return {};
}

std::optional<std::filesystem::path> Updater::newest_staged_program() const {
    auto running = parse_semantic_version(settings_.running_version);
    if (!running || settings_.updates_dir.empty()) return std::nullopt;
    std::optional<SemanticVersion> best;
    std::optional<std::filesystem::path> program;
    std::error_code ec;
    // With `ec` passed, a staged folder that does not exist yet gives an empty range instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(settings_.updates_dir / "staged", ec)) {
        auto version = parse_semantic_version(entry.path().filename().string());
        if (!version || *version <= *running || (best && *version <= *best)) continue;
        // `best` moves only after this check, so an incomplete folder cannot hide an older
        // complete one: with 1.2.0 running, a 1.4.0 that lacks a library and a complete 1.3.0, the
        // answer is 1.3.0.
        if (!check_complete(entry.path())) continue;
        best = version;
        program = entry.path() / kProgramName;
    }
    return program;
}

}  // namespace tavelo::shell
