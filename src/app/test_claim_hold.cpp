#include "app/test_claim_hold.h"

#include "core/logging/log.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace tavelo::app {
namespace {
constexpr std::string_view kLogTarget = "app_lib";
// How often the held launch looks at its file; the test waits on what the program logs, not on this.
constexpr std::chrono::milliseconds kClaimHoldCheckPeriod{20};
}  // namespace

std::function<void()> test_claim_hold() {
    const char* hooks = std::getenv("TAVELO_TEST_HOOKS");
    const char* path = std::getenv("TAVELO_TEST_HOLD_CLAIM");
    if (!hooks || std::strcmp(hooks, "1") != 0 || !path || !*path) return {};
    return [file = std::filesystem::path(path)] {
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) return;
        LOG_INFO("Test hold: the profile's name is ours; its window is served once the hold file goes");
        while (std::filesystem::exists(file, ec)) std::this_thread::sleep_for(kClaimHoldCheckPeriod);
        LOG_INFO("Test hold: the window's claim goes on");
    };
}

}  // namespace tavelo::app
