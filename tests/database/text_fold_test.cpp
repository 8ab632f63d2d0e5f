// The lower-caser's table paths must give ICU's bytes exactly: every two-byte character, alone and next
// to every other one, and in the contexts where ICU looks at neighbours (capital sigma).
#include "database/text_fold.h"

#include <gtest/gtest.h>
#include <unicode/ucasemap.h>

namespace tavelo::database {
namespace {

std::string utf8(char32_t c) {
    if (c < 0x80) return std::string(1, static_cast<char>(c));
    return {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
}

class IcuLower {
public:
    IcuLower() {
        UErrorCode status = U_ZERO_ERROR;
        map_ = ucasemap_open("", 0, &status);
    }
    ~IcuLower() { ucasemap_close(map_); }
    IcuLower(const IcuLower&) = delete;
    IcuLower& operator=(const IcuLower&) = delete;

    std::string operator()(const std::string& text) const {
        std::string out(text.size() * 3 + 16, '\0');
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = ucasemap_utf8ToLower(map_, out.data(), static_cast<int32_t>(out.size()),
                                               text.data(), static_cast<int32_t>(text.size()), &status);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }

private:
    UCaseMap* map_ = nullptr;
};

TEST(LowerCaser, TwoByteTextAsIcuLowersIt) {
    const LowerCaser lower;
    const IcuLower icu;
    std::string buffer;
    std::size_t mismatches = 0;
    auto check = [&](const std::string& text) {
        if (lower.lower(text, buffer) != icu(text) && ++mismatches <= 10) ADD_FAILURE() << "text: " << text;
    };
    for (char32_t a = 0x80; a < 0x800; ++a) {
        for (const char* around : {"", "A", "a", " ", "\xCE\xA3", "\xD0\xAF", "\xC4\xB0", "\xFF"}) {
            check(utf8(a) + around);
            check(around + utf8(a));
            check(std::string(around) + "x" + utf8(a) + around);
        }
        for (char32_t b = 0x80; b < 0x800; ++b) check(utf8(a) + utf8(b));
    }
    // Capital sigma at a word's end and inside one; a lone lead byte; a cut-off character.
    for (const std::string text : {"\xCE\x9F\xCE\xA3", "\xCE\x9F\xCE\xA3\xCE\x91", "\xCE\xA3", "\xD0\x96\xD0",
                                   "\xD0\x96\xC0\x80", "AB\xD0"})
        check(text);
    EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace tavelo::database
