#pragma once

namespace tavelo {
// Reads the observability settings (LANGFUSE_*) once per process; never fails.
void init_langfuse_tracer();
}  // namespace tavelo
