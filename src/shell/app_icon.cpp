#include "shell/app_icon.h"

#include "shell/asset_server.h"

#include <algorithm>

namespace tavelo::shell {

std::optional<std::string> app_icon_png(int size_px) {
    if (std::ranges::find(kAppIconSizes, size_px) == kAppIconSizes.end()) return std::nullopt;
    const std::string path = "/icons/tavelo-" + std::to_string(size_px) + ".png";
    // The table falls back to the home page for unknown paths: only the entry itself counts.
    auto served = AssetServer::embedded().serve(path);
    if (!served || served->key != path) return std::nullopt;
    return std::move(served->body);
}

}  // namespace tavelo::shell
