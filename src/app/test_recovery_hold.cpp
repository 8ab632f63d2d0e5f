/*
 * Puts a gate in front of the launch recovery and adds a test command that opens it. Recovery and
 * release may come in either order: whichever arrives second gets the work started. The service
 * must be wrapped before startup takes its copy or calls it.
 */
#include "app/test_recovery_hold.h"

#include "core/app_handle.h"
#include "shell/transports/call_router.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

using tavelo::util::Json;

namespace tavelo::app {
namespace {

// Runs the recovery at once when released, else keeps it for the release.
class RecoveryGate {
public:
    void run_or_keep(std::function<void()> recovery) {
        {
            std::lock_guard lock(mutex_);
            // The check and the store share one lock; otherwise a release between them would find
            // nothing kept, and the recovery would never run.
            if (!released_) {
                kept_ = std::move(recovery);
                return;
            }
        }
        // Called with the mutex free, so a long recovery does not block release().
        recovery();
    }
    // The kept recovery, if its delay has passed already.
    std::function<void()> release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        // Leaves kept_ empty, so a second release returns nothing and the recovery is not run
        // twice.
        return std::exchange(kept_, {});
    }

private:
    std::mutex mutex_;
    bool released_ = false;
    std::function<void()> kept_;
};

}  // namespace

void install_test_recovery_hold(shell::CallRouter& router, core::AppHandle& app, StartupServices& services) {
    const char* hold = std::getenv("TAVELO_TEST_HOLD_RECOVERY");
    if (!router.test_hooks() || !hold || std::strcmp(hold, "1") != 0 || !services.recover_recordings) return;
    auto gate = std::make_shared<RecoveryGate>();
    services.recover_recordings = [recover = std::move(services.recover_recordings),
                                   gate](core::AppHandle& a) {
        gate->run_or_keep([recover, &a] { recover(a); });
    };
    router.add_test_command("__test_release_recovery", [gate, &app](const Json&, core::ReplyChannel reply) {
        // Spawned as a task, so the reply does not wait for the recovery to finish.
        if (auto recovery = gate->release()) app.runtime().spawn(std::move(recovery));
        reply.resolve(nullptr);
    });
}

}  // namespace tavelo::app
