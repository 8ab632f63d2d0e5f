#include "util/freed_memory.h"

#include <malloc.h>

namespace tavelo::util {
namespace {
// glibc's own defaults; setting them explicitly is what stops them moving.
constexpr int kMmapThresholdBytes = 128 * 1024;
constexpr int kTrimThresholdBytes = 128 * 1024;
}  // namespace

void keep_allocator_thresholds_fixed() {
    mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
    mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
}

void give_back_freed_memory() { malloc_trim(0); }

}  // namespace tavelo::util
