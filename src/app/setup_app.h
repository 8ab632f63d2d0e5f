#pragma once

namespace tavelo {
class AppHandle;
// The one-time setup hook, run on the main thread when the loop is ready.
void setup_app(AppHandle& app);
}  // namespace tavelo
