#include "app/outbound/crash_reporting.h"

#include "platform/deployment_settings.h"

namespace tavelo::app::outbound {

using platform::deployment_settings;

std::unique_ptr<CrashReportGuard> start_crash_reporting(ProcessRole role) {
    CrashReportOptions options;
    options.dsn = deployment_settings().sentry_dsn;
    // One session per run of the program; the crash-dump helper is not a run of its own.
    options.track_session = role == ProcessRole::Main;
    return std::make_unique<CrashReportGuard>(std::make_unique<CrashReportClient>(std::move(options)));
}

}  // namespace tavelo::app::outbound
