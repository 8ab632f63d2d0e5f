// The save dialog of the windowless application library: with no window there is no one to ask.
#include "shell/page_components/save_dialog.h"

using tavelo::core::AppHandle;

namespace tavelo::shell {

void run_save_dialog(AppHandle&, const std::string&, const std::string&, const std::vector<SaveDialogFilter>&,
                     std::function<void(std::optional<std::filesystem::path>)> done) {
    done(std::nullopt);
}

}  // namespace tavelo::shell
