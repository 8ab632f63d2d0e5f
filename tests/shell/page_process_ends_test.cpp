#include "shell/transports/page_process_ends.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavelo::shell {
namespace {

using namespace std::chrono_literals;

// Each row: the seconds after the start at which the page's process ends, and what the window does each
// time: loaded again unless another end came within the repeat window before it.
TEST(PageProcessEnds, LoadsAgainUnlessItEndedShortlyBefore) {
    struct Case {
        const char* name;
        std::vector<int> ends_s;
        std::vector<PageEndAnswer> answers;
    };
    const auto load = PageEndAnswer::LoadAgain, ask = PageEndAnswer::AskFirst;
    const std::vector<Case> cases = {
        {"one end", {5}, {load}},
        {"two within 10 s", {5, 12}, {load, ask}},
        {"two a window apart", {5, 35}, {load, load}},
        {"just inside the window", {0, 29}, {load, ask}},
        {"one a day, then two at once", {0, 86'400, 86'401}, {load, load, ask}},
        {"an end after being asked still asks when soon", {0, 3, 8}, {load, ask, ask}},
    };
    const auto start = PageProcessEnds::Clock::time_point{} + 1h;
    for (const auto& c : cases) {
        PageProcessEnds ends;
        std::vector<PageEndAnswer> answers;
        for (int s : c.ends_s) answers.push_back(ends.ended(start + std::chrono::seconds(s)));
        EXPECT_EQ(answers, c.answers) << c.name;
    }
}

}  // namespace
}  // namespace tavelo::shell
