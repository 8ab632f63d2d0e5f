#pragma once

#include "core/commands/invocation.h"
#include "shell/page_components/key_value_store.h"
#include "shell/updater/updater.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::shell {

// Names of the shell's own page components start with this; they are none of the core's commands.
inline constexpr std::string_view kPageComponentPrefix = "plugin:";

struct PageComponentsConfig {
    // The pages' analytics client; both empty turns page analytics off.
    std::string analytics_key;
    std::string analytics_host;
    // The update manifest's URL and the minisign public key (Base64 of the key file); empty: no updates.
    std::string update_endpoint;
    std::string update_public_key;
};

// What the pages need of the window shell itself: the key-value store files, the app data folder,
// a save dialog and writing the one file it returned, the updater, and process exit/restart.
class PageComponents {
public:
    PageComponents(std::filesystem::path data_dir, PageComponentsConfig config);

    // Main thread. Replies through `reply`, possibly later (dialogs).
    void call(core::AppHandle& app, std::string_view name, const util::Json& args, core::ReplyChannel reply);

    KeyValueStore& store() { return store_; }
    // Grants one write to `path` (what the save dialog returned).
    void grant_write(std::filesystem::path path);
    // Test hooks only: the next save dialog answers `chosen` (none: cancelled) without asking anyone.
    void answer_next_save_dialog(std::optional<std::filesystem::path> chosen);

private:
    util::Result<util::Json> store_call(std::string_view operation, const util::Json& args);
    util::Result<util::Json> write_file(const util::Json& args);
    void updater_call(core::AppHandle& app, std::string_view operation, const util::Json& args,
                      core::ReplyChannel reply);

    std::filesystem::path data_dir_;
    PageComponentsConfig config_;
    KeyValueStore store_;
    std::shared_ptr<Updater> updater_;
    std::mutex grant_mutex_;
    std::optional<std::filesystem::path> granted_write_;
    std::optional<std::optional<std::filesystem::path>> scripted_save_answer_;
};

// Installs the page components for this process (once, before the transport starts).
void install_page_components(core::AppHandle& app, PageComponentsConfig config);

// The router's hook: answers a `plugin:` call, installing default components on first use.
void route_page_component(core::AppHandle& app, std::string_view name, const util::Json& args,
                          core::ReplyChannel reply);

// The page components of this process, installing default ones on first use.
PageComponents& page_components(core::AppHandle& app);

// The connect-src origin the analytics host needs ("" when analytics is off or the host is no https/loopback
// URL).
std::string analytics_connect_origin(const PageComponentsConfig& config);

}  // namespace tavelo::shell
