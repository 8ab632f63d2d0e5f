#include "util/alternate_signal_stack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>

namespace tavelo::util {
namespace {

// What the crash report needs above the kernel's signal frame: a few small frames and the unwinder (the
// report's text lives in static buffers). Generous, since sanitizer builds widen every frame.
constexpr std::size_t kHandlerStackBytes = 64 * 1024;

// An alternate signal stack given to one thread, with a guard page below it. At the thread's end the stack
// it had before is put back, so whoever installed that one (the sanitizer runtime frees its own) finds it.
class AlternateStack {
public:
    AlternateStack() = default;
    AlternateStack(const AlternateStack&) = delete;
    AlternateStack& operator=(const AlternateStack&) = delete;
    ~AlternateStack() {
        if (!mapping_) return;
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == stack_base())
            sigaltstack(&previous_, nullptr);
        munmap(mapping_, mapping_bytes_);
    }

    void install(std::size_t bytes) {
        if (mapping_) return;
        auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        std::size_t stack_bytes = (bytes + page - 1) / page * page;
        void* mapping =
            mmap(nullptr, stack_bytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) return;
        mprotect(mapping, page, PROT_NONE);
        mapping_ = mapping, mapping_bytes_ = stack_bytes + page, page_bytes_ = page;
        stack_t stack{};
        stack.ss_sp = stack_base();
        stack.ss_size = stack_bytes;
        if (sigaltstack(&stack, &previous_) != 0) {
            munmap(mapping_, mapping_bytes_);
            mapping_ = nullptr;
        }
    }

private:
    void* stack_base() const { return static_cast<char*>(mapping_) + page_bytes_; }

    void* mapping_ = nullptr;
    std::size_t mapping_bytes_ = 0;
    std::size_t page_bytes_ = 0;
    stack_t previous_{};
};

thread_local AlternateStack t_alternate_stack;

}  // namespace

void ensure_alternate_signal_stack() {
    long platform_bytes = sysconf(_SC_SIGSTKSZ);
    std::size_t needed =
        (platform_bytes > 0 ? static_cast<std::size_t>(platform_bytes) : 0) + kHandlerStackBytes;
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0) return;
    if (!(current.ss_flags & SS_DISABLE) && current.ss_size >= needed) return;
    t_alternate_stack.install(needed);
}

}  // namespace tavelo::util
