#pragma once

namespace tavelo::platform {

// Whether the machine has a GPU a process could draw with: a DRM render node. Without one (Xvfb, most
// virtual machines) drawing falls to Mesa's software rasteriser.
bool has_render_node();

}  // namespace tavelo::platform
