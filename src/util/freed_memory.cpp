#include "util/freed_memory.h"

#include <malloc.h>

namespace tavelo::util {
namespace {
// glibc's own defaults; setting them explicitly is what stops them moving.
constexpr int kMmapThresholdBytes = 128 * 1024;
constexpr int kTrimThresholdBytes = 128 * 1024;
// glibc gives each thread that allocates an arena of its own (up to eight per core), and the pages freed in
// one stay with it; the pool thread that runs the next recording's task is seldom the last one's, so each
// recording spread its memory into another arena. Two arenas keep what a recording frees for the next.
constexpr int kArenas = 2;
}  // namespace

void keep_allocator_thresholds_fixed() {
    mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
    mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
    mallopt(M_ARENA_MAX, kArenas);
}

void give_back_freed_memory() { malloc_trim(0); }

}  // namespace tavelo::util
