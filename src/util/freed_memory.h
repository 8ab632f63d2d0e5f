#pragma once

// Memory freed in bulk (a model's unload, a recording's stop) goes back to the system. Left alone, glibc
// keeps it: a freed large block raises the size from which blocks get their own mapping, so the next
// model's buffers land in the heaps of the threads that load and run it, and those heaps keep their free
// pages. A day of recordings kept one more model's worth of memory per recording.
namespace tavelo::util {

// Fixes glibc's thresholds at their defaults, so large blocks keep getting their own mapping, which their
// free returns at once, and holds its arenas to two, shared by all threads. Called once, before the
// program starts its threads.
void keep_allocator_thresholds_fixed();

// Returns the free pages of every thread's heap to the system. Costs a walk of the free lists: called after
// a bulk free, not on a hot path.
void give_back_freed_memory();

}  // namespace tavelo::util
