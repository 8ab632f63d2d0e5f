/*
 * Runs accepts_brotli over a table of header values and compares each answer, printing the header
 * when one is wrong.
 */
#include "shell/transports/accept_encoding.h"

#include <gtest/gtest.h>

namespace tavelo::shell {
namespace {

TEST(AcceptEncoding, BrotliIsTakenWhenListedAndNotRefused) {
    struct Case {
        const char* header;
        bool takes;
    };
    // The name is matched whole and without regard to case, so "BR" counts and "xbr" does not. A
    // weight of 0 or 0.000 refuses, while 0.001 still accepts.
    const Case cases[] = {
        {"gzip, deflate, br", true},
        {"gzip, deflate, br, zstd", true},
        {"BR", true},
        {"gzip;q=1.0, br ; q=0.5", true},
        {"", false},
        {"gzip, deflate", false},
        {"brotli, xbr", false},
        {"br;q=0", false},
        {"gzip, br; q=0.000", false},
        {"br;q=0.001", true},
        {"*", false},  // identity is always taken, so a wildcard asks for nothing more
    };
    for (const auto& c : cases) EXPECT_EQ(accepts_brotli(c.header), c.takes) << c.header;
}

}  // namespace
}  // namespace tavelo::shell
