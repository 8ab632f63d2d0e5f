#pragma once

namespace tavelo {
class AppHandle;

// The seven process-wide managed objects, in their fixed order; AppState follows from the setup hook.
void register_managed_objects(AppHandle& app);
}  // namespace tavelo
