#pragma once

namespace tavelo::core {
class AppHandle;
}  // namespace tavelo::core

namespace tavelo::app {

// Reads the observability settings (LANGFUSE_*) once per process; never fails.
void init_langfuse_tracer(core::AppHandle& app);
}  // namespace tavelo::app
