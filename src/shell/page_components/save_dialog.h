#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::shell {

// Asks the user where to save a file. In the desktop window a GTK file chooser; without a window there is
// no one to ask, so the answer is "cancelled". `done` runs once, on the main thread.
struct SaveDialogFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

void run_save_dialog(core::AppHandle& app, const std::string& title, const std::string& suggested_path,
                     const std::vector<SaveDialogFilter>& filters,
                     std::function<void(std::optional<std::filesystem::path>)> done);

}  // namespace tavelo::shell
