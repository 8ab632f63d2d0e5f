#pragma once

namespace tavelo {
class AppHandle;
}

namespace tavelo::app {

// Reads the observability settings (LANGFUSE_*) once per process; never fails.
void init_langfuse_tracer(AppHandle& app);
}  // namespace tavelo::app
