/*
 * Resolves the app data folder through the platform layer and ends the process, preferring an
 * installed exit handler.
 */
#include "core/app_handle.h"

#include "platform/directories.h"

#include <cstdlib>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::core {

Result<std::filesystem::path> AppHandle::app_data_dir() const {
    auto dir = platform::app_data_dir();
    if (!dir) return make_error("could not resolve the data directory (HOME and XDG_DATA_HOME are unset)");
    return *dir;
}

void AppHandle::exit(int code) {
    // A handler that returns hands control back to the caller.
    if (exit_handler_) return exit_handler_(code);
    std::exit(code);
}

}  // namespace tavelo::core
