/*
 * Looks for a renderD entry in /dev/dri.
 */
#include "platform/render_node.h"

#include <filesystem>
#include <string>

namespace tavelo::platform {

bool has_render_node() {
    std::error_code ec;
    // A missing or unreadable folder sets ec, which ends the loop and means no node.
    for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("renderD")) return true;
    return false;
}

}  // namespace tavelo::platform
