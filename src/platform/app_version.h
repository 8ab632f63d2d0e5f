#pragma once

namespace tavelo::platform {

// The running program's version; the updater offers only versions above it.
inline constexpr const char* kAppVersion = "1.1.1";

}  // namespace tavelo::platform
