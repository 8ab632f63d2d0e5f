#pragma once

namespace tavelo {
class AppHandle;
}

namespace tavelo::app {

// The seven process-wide managed objects, in their fixed order; AppState follows from the setup hook.
void register_managed_objects(AppHandle& app);
}  // namespace tavelo::app
