#include "app/run.h"

#include "app/composition_root.h"
#include "app/launch_options.h"
#include "app/outbound/crash_log_bridge.h"
#include "app/outbound/crash_reporting.h"
#include "app/quit_signals.h"
#include "app/register_commands.h"
#include "app/setup_app.h"
#include "app/test_claim_hold.h"
#include "app/test_exit_bound.h"
#include "app/test_kill_step.h"
#include "app/test_recovery_hold.h"
#include "app/test_start_hold.h"
#include "app/test_stop_hold.h"
#include "app/test_transcript_withhold.h"
#include "app/test_tray_click.h"
#include "core/app_handle.h"
#include "core/commands/command_registry.h"
#include "core/commands/dispatcher.h"
#include "core/logging/logging.h"
#include "core/logging/panic_hook.h"
#include "core/queue_main_loop.h"
#include "platform/deployment_settings.h"
#include "platform/directories.h"
#include "recording/recording_service.h"
#include "shell/asset_server.h"
#include "shell/page_components/page_components.h"
#include "shell/transports/call_router.h"
#include "shell/transports/desktop_claim.h"
#include "shell/transports/gtk_main_loop.h"
#include "shell/transports/headless_transport.h"
#include "shell/transports/page_engine_options.h"
#include "shell/transports/serve_transport.h"
#include "shell/transports/start_failure_dialog.h"
#include "shell/transports/webkit_transport.h"
#include "util/freed_memory.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

using tavelo::core::AppHandle;
using tavelo::core::CommandRegistry;
using tavelo::core::Dispatcher;
using tavelo::core::MainLoop;
using tavelo::core::QueueMainLoop;
using tavelo::core::Runtime;
using tavelo::core::ShellMode;

namespace tavelo::app {

using platform::deployment_settings;
using recording::recording_service;
using shell::analytics_connect_origin;
using shell::AssetServer;
using shell::CallRouter;
using shell::ClaimOutcome;
using shell::DesktopClaim;
using shell::GtkMainLoop;
using shell::install_page_components;
using shell::PageComponentsConfig;
using shell::run_headless;
using shell::run_serve;
using shell::run_webkit;
using shell::show_start_failure;
using shell::WindowCloseGuard;

namespace {

constexpr std::string_view kLogTarget = "app_lib";
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
// The task pool runs work that mostly waits: commands, and the loops a recording keeps going (two capture
// streams, the transcription task and its worker, the device and level monitors), some ten at the busiest.
// Nothing on it computes for long, as each engine runs its inference on a thread of its own, so it does not
// grow with the cores: every pool thread that has run a task keeps allocator memory of its own, and a larger
// pool only spreads each recording's memory over more of them.
constexpr std::size_t kTaskThreads = 16;
// File, model and scorecard work that blocks on the disk or a host.
constexpr std::size_t kBlockingThreads = 16;

// The page set is built on its own thread with an 8 MiB stack, as a large generated constant table may need.
std::unique_ptr<AssetServer> build_context() {
    std::unique_ptr<AssetServer> context;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStackBytes);
    pthread_t thread;
    auto body = [](void* out) -> void* {
        pthread_setname_np(pthread_self(), "context-build");
        *static_cast<std::unique_ptr<AssetServer>*>(out) =
            std::make_unique<AssetServer>(AssetServer::embedded());
        return nullptr;
    };
    if (pthread_create(&thread, &attr, body, &context) != 0)
        core::logging::panic_hook::panic("unable to create thread with 8MiB stack");
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!context) {
        std::fprintf(stderr, "error while building the generated application context: creation failed\n");
        std::exit(101);
    }
    return context;
}

// Before logging works: stderr, and for the desktop window a dialog too, as nobody reads its stderr.
int start_failed(ShellMode mode, const std::string& reason,
                 const std::optional<std::filesystem::path>& folder) {
    std::fprintf(stderr, "%s\n", reason.c_str());
    if (mode == ShellMode::Desktop) show_start_failure(reason, folder);
    return 101;
}

// One desktop window per profile: a later launch raises the one that runs and ends here, before it opens
// the database. The status to end with then, else nothing.
std::optional<int> claim_the_profile_window(std::optional<DesktopClaim>& claim) {
    auto profile = platform::app_data_dir();
    if (!profile) return std::nullopt;  // the start fails on it later, and says so
    claim = DesktopClaim::take(*profile, test_claim_hold());
    switch (claim->outcome()) {
        case ClaimOutcome::Ours:
            LOG_INFO("This window holds the profile ({})", claim->bus_name());
            return std::nullopt;
        case ClaimOutcome::NoSessionBus:
        case ClaimOutcome::NoDisplay: return std::nullopt;
        case ClaimOutcome::RaisedRunningWindow:
            LOG_INFO("The window of this profile is open already: it was raised, and this launch ends");
            return 0;
        case ClaimOutcome::StoppedWaiting:
            // The busy window told the user; nothing more to say.
            return 0;
        case ClaimOutcome::RunningWindowSilent:
            LOG_WARN("The window of this profile is open but does not answer: this launch ends");
            return start_failed(
                ShellMode::Desktop,
                "Tavelo is still running with this profile and has not answered for longer "
                "than finishing a recording takes. End that process, then start Tavelo again.",
                std::nullopt);
    }
    return std::nullopt;
}

std::unique_ptr<MainLoop> make_main_loop(ShellMode mode) {
    if (mode == ShellMode::Desktop) return std::make_unique<GtkMainLoop>();
    return std::make_unique<QueueMainLoop>();
}

}  // namespace

int run(int argc, char** argv) {
    util::keep_allocator_thresholds_fixed();
    LaunchOptions options = parse_launch_options(argc, argv);
    if (options.mode == ShellMode::Desktop) shell::set_page_engine_options();
    // Crash reporting comes first. The crash-dump role never gets here: the executable serves it itself.
    auto crash_reports = outbound::start_crash_reporting(outbound::ProcessRole::Main);
    auto crash_dump_process = outbound::start_crash_dump_process();  // kept, never examined
    outbound::connect_crash_report_bridge();

    auto log_dir = core::logging::resolve_log_dir();
    if (!log_dir) return start_failed(options.mode, "Cannot resolve data directory", std::nullopt);
    auto guard = core::logging::init(*log_dir);
    if (!guard) return start_failed(options.mode, guard.error(), *log_dir);
    LOG_INFO("Logging and Sentry initialized");
    std::optional<DesktopClaim> claim;
    if (options.mode == ShellMode::Desktop)
        if (auto status = claim_the_profile_window(claim)) return *status;

    auto main_loop = make_main_loop(options.mode);
    Runtime runtime(kTaskThreads, kBlockingThreads);
    AppHandle app(options.mode, *main_loop, runtime);
    install_hooks_and_services(app);
    if (claim)
        claim->on_raise([&app] {
            if (auto* window = app.window()) window->show_and_focus();
        });
    install_quit_signals(app);

    CommandRegistry registry;
    register_all_commands(registry);
    Dispatcher dispatcher(registry, app);
    CallRouter router(dispatcher, app);
    install_test_stop_hold(router);
    install_test_transcript_withhold(router);
    install_test_start_hold(router);
    const auto exit_bound = exit_stop_bound(router);
    install_test_tray_click(router, app);
    install_test_kill_step(router);
    StartupServices startup = default_startup_services(app);
    install_test_recovery_hold(router, app, startup);

    auto context = build_context();
    PageComponentsConfig page_config{deployment_settings().posthog_key, deployment_settings().posthog_host,
                                     deployment_settings().update_endpoint,
                                     deployment_settings().update_public_key};
    context->set_extra_connect_sources(analytics_connect_origin(page_config));
    install_page_components(app, std::move(page_config));

    int status = 0;
    switch (options.mode) {
        case ShellMode::Headless:
            main_loop->post([&app, &startup] { setup_app(app, startup); });
            status = run_headless(app, router);
            break;
        case ShellMode::Serve:
            main_loop->post([&app, &startup] { setup_app(app, startup); });
            status = run_serve(app, router, *context, options.port,
                               [&app, exit_bound] { finish_before_exit(app, exit_bound); });
            break;
        case ShellMode::Desktop:
            status = run_webkit(
                app, router, *context, [&app, &startup] { setup_app(app, startup); },
                WindowCloseGuard{[] { return recording_service()->is_recording(); },
                                 [&app, exit_bound] { finish_before_exit(app, exit_bound); }});
            break;
    }
    finish_before_exit(app, exit_bound);
    // The process ends here without tearing down the runtime: its workers and background tasks (device
    // listeners, timers, a recording) may still hold the app handle. Queued log lines and crash reports
    // get their bounded flush first.
    guard.value().reset();
    crash_reports.reset();
    std::fflush(stdout);
    std::_Exit(status);
}

}  // namespace tavelo::app
