#pragma once

namespace tavelo::util {

// Gives the calling thread an alternate signal stack large enough for the crash report when it has none or
// a smaller one, so that an overflow of its stack is still reported. Kept for the rest of the thread's life;
// at its end the stack it had before is put back.
void ensure_alternate_signal_stack();

}  // namespace tavelo::util
