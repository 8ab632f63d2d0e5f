#pragma once

namespace tavelo::core {

// Desktop comes first, so a value-initialised mode is Desktop.
enum class ShellMode { Desktop, Headless, Serve };

}  // namespace tavelo::core
