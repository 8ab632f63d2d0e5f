/*
 * Binds commands that open a meeting's folder, the app data folder or a web address through the
 * platform's opener, and one that returns the data folder's path as text. The handlers work out
 * their target and check it before the opener is called. A failed step returns at once with an
 * error text for the caller, and the commands that open something answer with JSON null on
 * success.
 */
#include "core/commands/command_registry.h"
#include "core/logging/log.h"
#include "database/api/api_commands.h"
#include "database/database_manager.h"
#include "database/query.h"
#include "database/records.h"
#include "platform/directories.h"
#include "platform/opener.h"
#include "util/ascii.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

using tavelo::core::CommandArgs;
using tavelo::core::CommandRegistry;
using tavelo::util::ascii_lower;
using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::database::api {
namespace {
constexpr std::string_view kLogTarget = "app_lib::api";
namespace fs = std::filesystem;

// True when `path` (canonical) lies inside `root` (canonical).
bool is_inside(const fs::path& path, const fs::path& root) {
    // Compares whole path components, not characters: root /a/rec matches /a/rec/m1 because the
    // root runs out first, but not /a/rec-old, where rec and rec-old differ. The root itself
    // counts as inside. With uncanonical input a ".." would be compared as a plain name.
    auto mismatch = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return mismatch.first == root.end();
}

// The scheme compares without regard to case; the opener accepts the lower-case form.
std::string lower_scheme(std::string url) {
    auto colon = url.find("://");
    if (colon == std::string::npos) return url;
    return ascii_lower(std::string_view(url).substr(0, colon)) + url.substr(colon);
}

Result<Json> open_meeting_folder(AppState& state, const std::string& meeting_id) {
    LOG_INFO("open_meeting_folder called for meeting_id: {}", meeting_id);
    auto meeting = query_optional<MeetingModel>(
        state.db.pool(),
        "SELECT id, title, created_at, updated_at, folder_path, candidate_name, vacancy_id, candidate_id "
        "FROM meetings WHERE id = ?",
        meeting_id);
    // The result has two layers: a failed query is an error, while a success holding an empty
    // optional means that no row has this id. Test the outer layer before dereferencing it.
    if (!meeting) return make_error("Database error: " + meeting.error());
    if (!*meeting) {
        LOG_WARN("Meeting not found: {}", meeting_id);
        return make_error("Meeting not found");
    }
    const auto& folder = (*meeting)->folder_path;
    if (!folder || folder->empty()) {
        LOG_WARN("Meeting {} has no folder_path set", meeting_id);
        return make_error("Recording folder path not available for this meeting");
    }
    LOG_INFO("Opening meeting folder: {}", *folder);
    std::error_code ec;
    if (!fs::exists(*folder, ec)) {
        LOG_WARN("Folder path does not exist: {}", *folder);
        return make_error("Recording folder not found: " + *folder);
    }
    // Only a folder inside the recordings folder goes to the opener: a stored path to a file would run
    // its default handler.
    auto canonical = fs::canonical(*folder, ec);
    if (ec || !fs::is_directory(canonical, ec)) {
        LOG_WARN("Folder path is not a folder: {}", *folder);
        return make_error("Recording folder not found: " + *folder);
    }
    auto root = platform::default_recordings_dir();
    // canonical needs an existing path, so a recordings folder that is not there yet sets ec and
    // the request is refused, as it is when no default folder is known. Symbolic links are
    // resolved on both sides before the comparison, and the opener below gets the resolved path,
    // not the stored text.
    auto canonical_root = root ? fs::canonical(*root, ec) : fs::path();
    if (!root || ec || !is_inside(canonical, canonical_root)) {
        LOG_WARN("Folder path is outside the recordings folder: {}", *folder);
        return make_error("Failed to open folder: the folder is not inside the recordings folder");
    }
    if (auto opened = platform::open_path(canonical, platform::OpenWait::ForOutcome); !opened) {
        LOG_ERROR("Failed to open folder {}: {}", canonical.string(), opened.error());
        return make_error("Failed to open folder: " + opened.error());
    }
    LOG_INFO("Successfully opened folder: {}", canonical.string());
    return Json(nullptr);
}

}  // namespace

void register_folder_commands(CommandRegistry& registry) {
    registry.bind("open_meeting_folder", [](CommandArgs& args) -> Result<Json> {
        auto state = args.managed<AppState>("state");
        auto meeting_id = args.required<std::string>("meetingId");
        return open_meeting_folder(*state, meeting_id);
    });

    registry.bind("open_external_url", [](CommandArgs& args) -> Result<Json> {
        auto url = lower_scheme(args.required<std::string>("url"));
        if (!platform::is_web_url(url))
            return make_error("Failed to open URL: only http and https addresses with a host can be opened");
        if (auto opened = platform::open_url(url, platform::OpenWait::WaitForExit); !opened)
            return make_error("Failed to open URL: " + opened.error());
        return Json(nullptr);
    });

    registry.bind("get_database_directory", [](CommandArgs& args) -> Result<Json> {
        auto dir = args.app().app_data_dir();
        if (!dir) return make_error("Failed to get app data dir: " + dir.error());
        return Json(utf8_lossy(dir->string()));
    });

    registry.bind("open_database_folder", [](CommandArgs& args) -> Result<Json> {
        auto dir = args.app().app_data_dir();
        if (!dir) return make_error("Failed to get app data dir: " + dir.error());
        std::error_code ec;
        // The folder is created on demand so that there is something to open. A path that exists
        // cannot examine also gives false here and goes on to the creation step, whose error then
        // reaches the caller.
        if (!fs::exists(*dir, ec)) {
            if (auto made = platform::create_private_dirs(*dir); !made)
                return make_error("Failed to create directory: " + made.error());
        }
        if (auto opened = platform::open_path(*dir, platform::OpenWait::ForOutcome); !opened)
            return make_error("Failed to open folder: " + opened.error());
        LOG_INFO("Opened database folder: {}", dir->string());
        return Json(nullptr);
    });
}

}  // namespace tavelo::database::api
