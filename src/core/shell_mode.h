#pragma once

namespace tavelo {

enum class ShellMode { Desktop, Headless, Serve };

}  // namespace tavelo
