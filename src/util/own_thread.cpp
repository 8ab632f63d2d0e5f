#include "util/own_thread.h"

#include "util/alternate_signal_stack.h"

#include <pthread.h>

namespace tavelo::util {
namespace {
constexpr std::size_t kThreadNameBytes = 15;
}  // namespace

void begin_own_thread(const std::string& name) {
    // Only a name too long fails, and it is cut to fit.
    (void)pthread_setname_np(pthread_self(), name.substr(0, kThreadNameBytes).c_str());
    ensure_alternate_signal_stack();
}

}  // namespace tavelo::util
