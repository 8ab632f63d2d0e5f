#include "shell/transports/page_process_ends.h"

#include <filesystem>
#include <string>

namespace tavelo::shell {

PageEndAnswer PageProcessEnds::ended(Clock::time_point now) {
    const bool soon_again = last_end_ && now - *last_end_ < kRepeatWindow;
    last_end_ = now;
    return soon_again ? PageEndAnswer::AskFirst : PageEndAnswer::LoadAgain;
}

bool has_render_node() {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("renderD")) return true;
    return false;
}

}  // namespace tavelo::shell
