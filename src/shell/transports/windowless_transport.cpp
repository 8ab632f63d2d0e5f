// What the windowless application library (the --serve and --headless roles) links in place of the
// WebKitGTK window, so those processes never load the web engine. The program loads this library only for
// a windowless role, so nothing here is reached; should it be, it fails plainly.
#include "shell/transports/desktop_claim.h"
#include "shell/transports/gtk_main_loop.h"
#include "shell/transports/page_engine_options.h"
#include "shell/transports/start_failure_dialog.h"
#include "shell/transports/webkit_transport.h"

#include <cstdio>

using tavelo::core::AppHandle;

namespace tavelo::shell {

int run_webkit(AppHandle&, CallRouter&, const AssetServer&, std::function<void()>, WindowCloseGuard) {
    std::fputs("tavelo: the desktop window is not part of this library\n", stderr);
    return 101;
}

struct DesktopClaim::Held {};
DesktopClaim::DesktopClaim(ClaimOutcome outcome, std::string bus_name, std::unique_ptr<Held> held)
    : outcome_(outcome), bus_name_(std::move(bus_name)), held_(std::move(held)) {}
DesktopClaim::~DesktopClaim() = default;
DesktopClaim::DesktopClaim(DesktopClaim&&) noexcept = default;
DesktopClaim& DesktopClaim::operator=(DesktopClaim&&) noexcept = default;
DesktopClaim DesktopClaim::take(const std::filesystem::path&, const std::function<void()>&) {
    return DesktopClaim(ClaimOutcome::NoDisplay, {}, nullptr);
}
void DesktopClaim::on_raise(std::function<void()>) {}

void set_page_engine_options() {}

bool show_start_failure(std::string_view, const std::optional<std::filesystem::path>&) { return false; }

void GtkMainLoop::post(std::function<void()>) {}
void GtkMainLoop::run() {}
void GtkMainLoop::quit() {}

}  // namespace tavelo::shell
