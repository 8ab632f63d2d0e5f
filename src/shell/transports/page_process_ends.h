#pragma once

#include <chrono>
#include <optional>

namespace tavelo::shell {

// What the window does when its page's web process ends. The first end in a while loads the page again;
// another soon after asks the person first, so a page that keeps dying does not restart in a loop.
enum class PageEndAnswer { LoadAgain, AskFirst };

class PageProcessEnds {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kRepeatWindow{30};

    // Counts an end at `now` and says what to do about it.
    PageEndAnswer ended(Clock::time_point now);

private:
    std::optional<Clock::time_point> last_end_;
};

}  // namespace tavelo::shell
