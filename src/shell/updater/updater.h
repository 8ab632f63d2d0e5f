#pragma once

#include "net/http_client.h"
#include "util/json.h"
#include "util/result.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tavelo::shell {

struct UpdaterSettings {
    // The manifest's URL (https, or http on a loopback host); empty turns updates off.
    std::string endpoint;
    // The minisign public key file, Base64-encoded as a whole.
    std::string public_key;
    std::string running_version;
    // <app data>/updates: downloads land here, verified packages are unpacked under staged/<version>/.
    std::filesystem::path updates_dir;
};

// What a check found: a newer published version and the handle to install it with.
struct UpdateRecord {
    int handle = 0;
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> notes;
};

// The Linux stand-in for self-update. The manifest is a JSON object {version, notes?, pub_date?, url,
// signature}; `signature` is the package's minisign signature file, Base64-encoded. A package is a tar
// archive holding the program `tavelo` and its two application libraries (libtavelo.so,
// libtavelo-windowless.so) at its top level. Its signature is verified before anything is unpacked, and
// its contents before it is staged beside the running program, never over it; a restart starts the
// newest complete staged program.
// The blocking calls may run on several threads at once.
class Updater {
public:
    explicit Updater(UpdaterSettings settings);

    // Blocking. Nothing when the manifest names no newer version than the running one.
    util::Result<std::optional<UpdateRecord>> check();
    // Blocking. Downloads the package of a checked record, verifies it and stages it.
    util::Result<void> download_and_install(int handle);
    // The program of the newest staged version above the running one, if any.
    std::optional<std::filesystem::path> newest_staged_program() const;

    static util::Json to_json(const UpdateRecord& record);

private:
    struct Published {
        std::string version;
        std::string url;
        std::string signature;
    };

    util::Result<void> stage(const Published& published, const std::filesystem::path& package);

    UpdaterSettings settings_;
    net::HttpClient client_;
    std::mutex mutex_;
    std::map<int, Published> published_;
    std::mutex stage_mutex_;
    int next_handle_ = 1;
};

}  // namespace tavelo::shell
