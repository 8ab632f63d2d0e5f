#pragma once

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::app {

// The seven process-wide managed objects, in their fixed order; AppState follows from the setup hook.
void register_managed_objects(core::AppHandle& app);
}  // namespace tavelo::app
