/*
 * Serves the calls a page makes to the shell, picked by component and operation name. A call
 * enters through `route_page_component`, which fetches the process's `PageComponents` or installs
 * a default one; `call` then splits the name, runs the matching helper and settles `reply`. Store,
 * path and file calls are answered before `call` returns, while update work and a real save dialog
 * answer later through a copy of `reply`. A dialog and the write after it are linked by
 * `granted_write_`: the chosen path sets it and `write_file` spends it.
 */
#include "shell/page_components/page_components.h"

#include "core/app_handle.h"
#include "core/logging/log.h"
#include "platform/app_version.h"
#include "platform/directories.h"
#include "shell/page_components/process_control.h"
#include "shell/page_components/save_dialog.h"

#include <algorithm>
#include <array>
#include <cctype>

using tavelo::core::AppHandle;
using tavelo::core::ReplyChannel;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::shell {

using platform::kAppVersion;

namespace {
constexpr std::string_view kLogTarget = "app_lib::page_components";
constexpr std::size_t kMaxWriteBytes = 256u * 1024 * 1024;

// Reads a required string argument. `args` may be any JSON value, so the object test comes before
// the lookup. An absent key and a value of the wrong type give different messages; an empty string
// passes.
Result<std::string> text_arg(const Json& args, const char* name) {
    if (!args.is_object() || !args.contains(name))
        return make_error(std::string("missing required key ") + name);
    const auto& value = args[name];
    if (!value.is_string())
        return make_error(std::string("invalid type for ") + name + ", expected a string");
    return value.get<std::string>();
}

// Collects six bits per character and emits a byte whenever eight are ready. For "TWE=", T (19)
// and W (22) make 12 bits: the top eight are 77, 'M', and four stay behind. E (4) brings the count
// to ten, which gives 97, 'a', and '=' ends the loop.
Result<std::string> base64_decode(std::string_view text) {
    auto value_of = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        int v = value_of(c);
        // Only the standard alphabet is taken, so a line break, a space, '-' or '_' fails the
        // whole text.
        if (v < 0) return make_error("contents are not Base64");
        // Bits already emitted move up and fall off the top of the unsigned value; the mask below
        // hides those still there.
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}
// `filters`: [{name, extensions: ["pdf", …]}]; anything malformed is left out.
std::vector<SaveDialogFilter> save_dialog_filters(const Json& args) {
    std::vector<SaveDialogFilter> filters;
    if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return filters;
    for (const auto& entry : args["filters"]) {
        // An entry without a string name or an extensions array is skipped whole, while a
        // non-string extension is dropped alone. A filter can therefore come out with an empty
        // extension list.
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
            !entry.contains("extensions") || !entry["extensions"].is_array())
            continue;
        SaveDialogFilter filter{entry["name"].get<std::string>(), {}};
        for (const auto& extension : entry["extensions"])
            if (extension.is_string()) filter.extensions.push_back(extension.get<std::string>());
        filters.push_back(std::move(filter));
    }
    return filters;
}

// Page-to-page events only: a page must not be able to pass for the core.
constexpr std::array<std::string_view, 1> kPageEvents = {"model-config-updated"};

// Passes an event on only if its name is in `kPageEvents`, compared exactly. An event the pages
// need to send each other has to be added there first. A missing payload is sent as null.
Result<Json> emit_page_event(AppHandle& app, const Json& args) {
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string())
        return make_error("event needs an event name");
    const auto event = args["event"].get<std::string>();
    if (std::find(kPageEvents.begin(), kPageEvents.end(), event) == kPageEvents.end())
        return make_error("event " + event + " is not a page event");
    app.emit(event, args.contains("payload") ? args["payload"] : Json(nullptr));
    return Json(nullptr);
}
}  // namespace

// The order of initialisation matters: `data_dir_` copies the argument before `store_` moves it
// away, and the updater settings read `data_dir_` and `config_`, which are both declared ahead of
// `updater_`.
PageComponents::PageComponents(std::filesystem::path data_dir, PageComponentsConfig config)
    : data_dir_(data_dir), config_(std::move(config)), store_(std::move(data_dir)),
      updater_(std::make_shared<Updater>(UpdaterSettings{
          // Without a data folder there is nowhere to stage an update.
          data_dir_.empty() ? std::string() : config_.update_endpoint, config_.update_public_key, kAppVersion,
          data_dir_.empty() ? std::filesystem::path() : data_dir_ / "updates"})) {}

// Checks and downloads block on the network: they run on the blocking pool and reply from there.
void PageComponents::updater_call(AppHandle& app, std::string_view operation, const Json& args,
                                  ReplyChannel reply) {
    // The jobs hold their own share of the updater and a copy of `reply`, not `this`, so a job
    // still on the network keeps alive what it uses.
    auto updater = updater_;
    if (operation == "check") {
        return app.runtime().spawn_blocking([updater, reply] {
            auto found = updater->check();
            if (!found) {
                LOG_WARN("Update check failed: {}", found.error());
                return reply.reject(found.error());
            }
            // There are two layers here: an error means the check failed, while a success holding
            // no value means there is no update to offer, which the page sees as null.
            if (!found->has_value()) return reply.resolve(nullptr);
            LOG_INFO("Update {} is published", (*found)->version);
            reply.resolve(Updater::to_json(**found));
        });
    }
    if (operation == "download_and_install") {
        // The handle is checked before a job is queued, so a malformed call is rejected at once
        // without taking a pool thread.
        if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_integer())
            return reply.reject("missing required key rid");
        int handle = args["rid"].get<int>();
        return app.runtime().spawn_blocking([updater, reply, handle] {
            auto installed = updater->download_and_install(handle);
            if (!installed) {
                LOG_WARN("Update install failed: {}", installed.error());
                return reply.reject(installed.error());
            }
            reply.resolve(nullptr);
        });
    }
    reply.reject("updater." + std::string(operation) + " not allowed");
}

// One slot holds the grant, so a second choice replaces an unspent first one and the earlier path
// can no longer be written.
void PageComponents::grant_write(std::filesystem::path path) {
    std::lock_guard lock(grant_mutex_);
    granted_write_ = std::move(path);
}

// The member is an optional inside an optional. Passing an empty `chosen` still fills the outer
// one, which is how "answer cancelled" differs from "nothing scripted".
void PageComponents::answer_next_save_dialog(std::optional<std::filesystem::path> chosen) {
    scripted_save_answer_ = std::move(chosen);
}

// Runs one store operation. Those on a whole file are handled first because they need only `path`;
// the rest also need `key`. `load` and `entries` are the same call. Operations with no result of
// their own answer null.
Result<Json> PageComponents::store_call(std::string_view operation, const Json& args) {
    auto file = text_arg(args, "path");
    if (!file) return std::move(file).take_error();
    if (operation == "load" || operation == "entries") return store_.entries(*file);
    if (operation == "reload") return store_.reload(*file);
    if (operation == "save") {
        auto saved = store_.save(*file);
        if (!saved) return std::move(saved).take_error();
        return Json(nullptr);
    }
    auto key = text_arg(args, "key");
    if (!key) return std::move(key).take_error();
    if (operation == "get") return store_.get(*file, *key);
    if (operation == "delete") {
        auto removed = store_.remove(*file, *key);
        if (!removed) return std::move(removed).take_error();
        return Json(nullptr);
    }
    if (operation == "set") {
        // `text_arg` has already shown that `args` is an object. A value of null counts as present
        // and is passed to the store; only a missing member is refused.
        if (!args.contains("value")) return make_error("missing required key value");
        auto set = store_.set(*file, *key, args["value"]);
        if (!set) return std::move(set).take_error();
        return Json(nullptr);
    }
    return make_error("store." + std::string(operation) + " not allowed");
}

// Only the path the save dialog last returned may be written, once.
Result<Json> PageComponents::write_file(const Json& args) {
    // Both arguments are checked before the grant is touched, so a malformed call leaves it in
    // place for another try.
    auto path = text_arg(args, "path");
    if (!path) return std::move(path).take_error();
    auto contents = text_arg(args, "contents");
    if (!contents) return std::move(contents).take_error();
    {
        std::lock_guard lock(grant_mutex_);
        // The comparison is of path text, with no lookup on disk: the page has to send back the
        // path as the dialog returned it, and another spelling of the same file is refused. A
        // mismatch does not use up the grant.
        if (!granted_write_ || *granted_write_ != std::filesystem::path(*path))
            return make_error("forbidden path: " + *path + " was not chosen in a save dialog");
        // The grant is spent before the contents are checked, so oversized text, bad Base64 or a
        // failed write also ends it and the user has to choose again. Clearing it under the lock
        // keeps two calls from using one grant.
        granted_write_.reset();
    }
    // The limit is on decoded bytes but is tested on the text, four characters for three bytes,
    // before memory is taken for decoding: 268435456 / 3 * 4 allows 357913940 characters.
    if (contents->size() > kMaxWriteBytes / 3 * 4) return make_error("file too large");
    auto bytes = base64_decode(*contents);
    if (!bytes) return std::move(bytes).take_error();
    auto written = write_file_atomically(*path, *bytes);
    if (!written) return std::move(written).take_error();
    return Json(nullptr);
}

// Splits the name at the bar: "plugin:store|get" has a prefix of 7 and its bar at 12, which gives
// "store" and "get". The name must start with `kPageComponentPrefix`, since its length is cut off
// without a look. With no bar, the rest is the component and the operation is empty.
void PageComponents::call(AppHandle& app, std::string_view name, const Json& args, ReplyChannel reply) {
    auto bar = name.find('|');
    std::string_view component = name.substr(kPageComponentPrefix.size(), bar - kPageComponentPrefix.size());
    std::string_view operation = bar == std::string_view::npos ? std::string_view() : name.substr(bar + 1);
    // Holds `reply` by reference, so it serves only answers given before `call` returns; later
    // ones need a copy.
    auto answer = [&reply](Result<Json> result) {
        if (result)
            reply.resolve(std::move(result.value()));
        else
            reply.reject(result.error());
    };

    // An empty folder would make the store work on paths relative to the working directory, so
    // these components are refused as a whole.
    if ((component == "store" || component == "path") && data_dir_.empty())
        return reply.reject("could not resolve the data directory (HOME and XDG_DATA_HOME are unset)");
    if (component == "store") return answer(store_call(operation, args));
    if (component == "path" && operation == "app_data_dir") return answer(Json(data_dir_.string()));
    if (component == "app" && operation == "version") return answer(Json(kAppVersion));
    if (component == "updater") return updater_call(app, operation, args, std::move(reply));
    if (component == "app" && operation == "analytics_settings") {
        // Null tells the page that analytics is off. A host that yields no origin counts as off
        // too, so the page is not given a host that the connect policy would lack.
        if (config_.analytics_key.empty() || analytics_connect_origin(config_).empty())
            return answer(Json(nullptr));
        return answer(Json{{"key", config_.analytics_key}, {"host", config_.analytics_host}});
    }
    if (component == "fs" && operation == "write_file") return answer(write_file(args));
    if (component == "dialog" && operation == "save") {
        std::string title = args.is_object() && args.contains("title") && args["title"].is_string()
                                ? args["title"].get<std::string>()
                                : std::string();
        std::string suggested =
            args.is_object() && args.contains("defaultPath") && args["defaultPath"].is_string()
                ? args["defaultPath"].get<std::string>()
                : std::string();
        // Shared by the scripted and the real dialog. It may run long after `call` has returned,
        // hence the copy of `reply`; it also uses `this`, so this object must outlive an open
        // dialog.
        auto answer_with = [this, reply](std::optional<std::filesystem::path> chosen) {
            if (!chosen) return reply.resolve(nullptr);
            // The grant comes before the reply, because the page may ask for the write as soon as
            // it has the path.
            grant_write(*chosen);
            reply.resolve(chosen->string());
        };
        if (scripted_save_answer_) {
            auto chosen = std::move(*scripted_save_answer_);
            // Moving the inner value out leaves the outer optional filled; without the reset, the
            // next dialog would be answered from the script as well.
            scripted_save_answer_.reset();
            return answer_with(std::move(chosen));
        }
        return run_save_dialog(app, title, suggested, save_dialog_filters(args), std::move(answer_with));
    }
    if (component == "event" && operation == "emit") return answer(emit_page_event(app, args));
    if (component == "process" && operation == "exit") {
        int code = args.is_object() && args.contains("code") && args["code"].is_number_integer()
                       ? args["code"].get<int>()
                       : 0;
        // The page gets its answer before the exit is requested. A missing or non-integer code
        // means 0.
        reply.resolve(nullptr);
        LOG_INFO("Exit requested by the page with code {}", code);
        return app.exit(code);
    }
    if (component == "process" && operation == "restart") {
        // The new process is started first, so if that fails the page gets the error and this
        // process goes on running.
        auto started = start_new_instance(updater_->newest_staged_program());
        if (!started) return reply.reject(started.error());
        reply.resolve(nullptr);
        LOG_INFO("Restart requested by the page");
        return app.exit(0);
    }
    reply.reject(std::string(name) + " not allowed");
}

// If the data folder cannot be found, an empty path is stored: store and path calls then fail with
// a message, and the updater gets no endpoint.
void install_page_components(AppHandle& app, PageComponentsConfig config) {
    auto dir = app.app_data_dir();
    app.managed().manage(
        std::make_shared<PageComponents>(dir ? *dir : std::filesystem::path(), std::move(config)));
}

PageComponents& page_components(AppHandle& app) {
    auto components = app.managed().try_get<PageComponents>();
    if (!components) {
        install_page_components(app, {});
        components = app.managed().try_get<PageComponents>();
    }
    return *components;
}

void route_page_component(AppHandle& app, std::string_view name, const Json& args, ReplyChannel reply) {
    page_components(app).call(app, name, args, std::move(reply));
}

// Reduces the host setting to scheme and authority, or to an empty string when it cannot be used.
// Path, query and fragment are cut off, and a port stays. The scheme is compared as written, in
// lower case.
std::string analytics_connect_origin(const PageComponentsConfig& config) {
    if (config.analytics_key.empty()) return {};
    std::string_view host = config.analytics_host;
    auto scheme_end = host.find("://");
    if (scheme_end == std::string_view::npos) return {};
    std::string_view scheme = host.substr(0, scheme_end);
    auto rest = host.substr(scheme_end + 3);
    auto origin_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, origin_end);
    // An '@' would mean user data before the host name, which has no place in an origin.
    if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
    // Cuts the port off for the loopback test only: "localhost:8000" becomes "localhost", while
    // the returned origin keeps ":8000".
    std::string_view name = authority.substr(
        0, authority.rfind(':') == std::string_view::npos || authority.front() == '[' ? authority.size()
                                                                                      : authority.rfind(':'));
    bool loopback = name == "127.0.0.1" || name == "localhost" || name == "[::1]";
    // Plain http is accepted only for this machine; other hosts need https.
    if (scheme != "https" && !(scheme == "http" && loopback)) return {};
    // The policy is a header: characters that could start another source or directive are refused.
    for (char c : authority)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' ||
              c == ']'))
            return {};
    return std::string(scheme) + "://" + std::string(authority);
}

}  // namespace tavelo::shell
