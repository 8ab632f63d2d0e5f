#pragma once

namespace tavelo {
// Reads the observability settings (LANGFUSE_*) once per process; never fails.
class AppHandle;
void init_langfuse_tracer(AppHandle& app);
}  // namespace tavelo
