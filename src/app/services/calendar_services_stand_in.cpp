// Stands in for the calendar subsystem until it provides these; nothing is synced.
#include "app/services/calendar_services.h"

#include "core/logging/log.h"
#include "database/database_manager.h"
#include "database/repositories/calendar_event_repository.h"
#include "core/app_handle.h"

namespace tavelo {
namespace {
// The name has to be kLogTarget: the logging macros take their target from whatever constant of
// that name is in scope.
constexpr std::string_view kLogTarget = "app_lib::calendar";

// Its start logs one debug line and drops the handle, token and interval, so no task is ever
// running.
class IdleSyncManager final : public SyncManager {
public:
    void start(AppHandle&, std::shared_ptr<OAuthManager>, int) override {
        LOG_DEBUG("Calendar sync is not available in this build");
    }
};

}  // namespace

std::shared_ptr<OAuthManager> init_oauth_manager() { return std::make_shared<OAuthManager>(); }

std::shared_ptr<SyncManagerState> init_sync_manager() {
    auto state = std::make_shared<SyncManagerState>();
    // The start-up's sync step calls through this pointer without a null test, so the slot is
    // filled before the state is handed out.
    state->manager = std::make_unique<IdleSyncManager>();
    return state;
}

Result<bool> is_calendar_connected(AppHandle& app) {
    auto state = app.managed().try_get<db::AppState>();
    // Before the database state is registered the answer is an error, distinct from a successful
    // false, which means not connected.
    if (!state) return make_error("database not initialized");
    return db::CalendarEventRepository::is_connected(state->db);
}

}  // namespace tavelo
