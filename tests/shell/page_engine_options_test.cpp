#include "shell/transports/page_engine_options.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tavelo::shell {
namespace {

constexpr const char* kGenerational = "JSC_useGenerationalGC";

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Each row: the value in the environment before (none when null) and the one the web process starts with.
TEST(PageEngineOptions, EveryPageCollectionIsFullUnlessThePersonChoseOtherwise) {
    struct Case {
        const char* name;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"unset", nullptr, "0"},
        {"set by the person", "1", "1"},
        {"already off", "0", "0"},
        {"set empty", "", ""},
    };
    const auto saved = env(kGenerational);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) {
            ::setenv(kGenerational, c.before, 1);
        } else {
            ::unsetenv(kGenerational);
        }
        set_page_engine_options();
        EXPECT_EQ(env(kGenerational), std::optional<std::string>(c.after));
    }
    if (saved) {
        ::setenv(kGenerational, saved->c_str(), 1);
    } else {
        ::unsetenv(kGenerational);
    }
}

// The option is for the web process: the program's own engine, first used after it joined the
// environment, still collects by generations.
TEST(PageEngineOptions, TheProgramsOwnEngineKeepsItsOptions) {
    ::unsetenv(kGenerational);
    set_page_engine_options();
    EXPECT_EQ(env(kGenerational), std::optional<std::string>("0"));
    gboolean generational = FALSE;
    ASSERT_TRUE(jsc_options_get_boolean("useGenerationalGC", &generational));
    EXPECT_TRUE(generational);
    ::unsetenv(kGenerational);
}

}  // namespace
}  // namespace tavelo::shell
