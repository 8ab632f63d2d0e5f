/*
 * Measures each end against the previous one: ends at 0, 20 and 45 seconds give LoadAgain,
 * AskFirst, AskFirst.
 */
#include "shell/transports/page_process_ends.h"

namespace tavelo::shell {

PageEndAnswer PageProcessEnds::ended(Clock::time_point now) {
    const bool soon_again = last_end_ && now - *last_end_ < kRepeatWindow;
    last_end_ = now;
    return soon_again ? PageEndAnswer::AskFirst : PageEndAnswer::LoadAgain;
}

}  // namespace tavelo::shell
