#include "database/text_fold.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace tavelo::database {
namespace {

bool is_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c & 0x80) return false;
    return true;
}

// Lower case of every two-byte character (U+0080-U+07FF) that ICU maps, on its own and in every
// context, to one two-byte character; 0 for the rest (U+0130 grows, capital sigma depends on the
// letters around it), which send the whole text through ICU.
constexpr UChar32 kTwoByteEnd = 0x800;
constexpr UChar32 kSigma = 0x03A3;

std::vector<std::uint16_t> make_two_byte_table(UCaseMap* map) {
    std::vector<std::uint16_t> table(kTwoByteEnd, 0);
    for (UChar32 c = 0x80; c < kTwoByteEnd; ++c) {
        if (c == kSigma) continue;
        const char in[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        char out[16];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = ucasemap_utf8ToLower(map, out, sizeof out, in, 2, &status);
        if (U_FAILURE(status) || length != 2) continue;
        const auto lead = static_cast<unsigned char>(out[0]), trail = static_cast<unsigned char>(out[1]);
        if (lead < 0xC2 || lead > 0xDF || (trail & 0xC0) != 0x80) continue;
        table[static_cast<std::size_t>(c)] =
            static_cast<std::uint16_t>(((lead & 0x1F) << 6) | (trail & 0x3F));
    }
    return table;
}

// Lower-cases text made only of ASCII and table-mapped two-byte characters, byte length unchanged;
// false (buffer unspecified) on anything else.
bool lower_two_byte(std::string_view text, const std::vector<std::uint16_t>& table, std::string& buffer) {
    buffer.resize(text.size());
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    char* out = buffer.data();
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = in[i];
        if (c < 0x80) {
            out[i++] = static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
            continue;
        }
        if (c < 0xC2 || c > 0xDF || i + 1 >= n || (in[i + 1] & 0xC0) != 0x80) return false;
        const std::uint16_t lower = table[static_cast<std::size_t>(((c & 0x1F) << 6) | (in[i + 1] & 0x3F))];
        if (lower == 0) return false;
        out[i] = static_cast<char>(0xC0 | (lower >> 6));
        out[i + 1] = static_cast<char>(0x80 | (lower & 0x3F));
        i += 2;
    }
    return true;
}

}  // namespace

LowerCaser::LowerCaser() {
    UErrorCode status = U_ZERO_ERROR;
    map_ = ucasemap_open("", 0, &status);
    if (U_FAILURE(status)) throw std::runtime_error("ucasemap_open failed");
    static const std::vector<std::uint16_t> table = make_two_byte_table(map_);
    two_byte_ = &table;
}

LowerCaser::~LowerCaser() { ucasemap_close(map_); }

std::string_view LowerCaser::lower(std::string_view text, std::string& buffer) const {
    if (is_ascii(text)) {
        buffer.resize(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            buffer[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        }
        return buffer;
    }
    // Most non-English text (Cyrillic, Greek, Latin accents, Hebrew, Arabic) is two-byte letters that
    // map one to one: a table is many times faster than ICU and gives the same bytes.
    if (lower_two_byte(text, *two_byte_, buffer)) return buffer;
    // Lower-casing grows a text by at most a factor of three (U+0130 becomes three bytes from two).
    buffer.resize(text.size() * 3 + 16);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = ucasemap_utf8ToLower(map_, buffer.data(), static_cast<int32_t>(buffer.size()),
                                          text.data(), static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        buffer.resize(static_cast<std::size_t>(length));
        status = U_ZERO_ERROR;
        length = ucasemap_utf8ToLower(map_, buffer.data(), static_cast<int32_t>(buffer.size()), text.data(),
                                      static_cast<int32_t>(text.size()), &status);
    }
    if (U_FAILURE(status)) {
        buffer.assign(text);
        return buffer;
    }
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

namespace {

constexpr UChar32 kDottedCapitalI = 0x0130;  // lower-cases to "i" + U+0307, two characters
constexpr UChar32 kCombiningDot = 0x0307;
constexpr UChar32 kCapitalSigma = 0x03A3;  // lower-cases to σ or, at a word's end, ς
constexpr UChar32 kFinalSigma = 0x03C2;

std::string encode(UChar32 c) {
    char out[4];
    std::int32_t length = 0;
    UBool error = false;
    U8_APPEND(out, length, 4, c, error);
    (void)error;  // c is a valid scalar value: it came from the decoder or the table
    return std::string(out, static_cast<std::size_t>(length));
}

// Every character whose lower case is `c` (or begins with it), as UTF-8.
std::vector<std::string> spellings_of(UChar32 c, const std::vector<UChar32>& lower_of_all) {
    std::vector<std::string> out;
    for (UChar32 x = 0; x < static_cast<UChar32>(lower_of_all.size()); ++x)
        if (lower_of_all[static_cast<std::size_t>(x)] == c) out.push_back(encode(x));
    if (c == 'i' || c == kCombiningDot) out.push_back(encode(kDottedCapitalI));
    if (c == kFinalSigma) out.push_back(encode(kCapitalSigma));
    return out;
}

const std::vector<UChar32>& lower_table() {
    static const std::vector<UChar32> table = [] {
        std::vector<UChar32> t(0x110000);
        for (UChar32 x = 0; x < 0x110000; ++x)
            t[static_cast<std::size_t>(x)] = (x >= 0xD800 && x <= 0xDFFF) ? -1 : u_tolower(x);
        return t;
    }();
    return table;
}

// Sixteen bytes at a time with the compiler's portable vector types (SSE2 or NEON underneath).
using Bytes16 = unsigned char __attribute__((vector_size(16)));

Bytes16 load16(const char* p) {
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

Bytes16 splat16(char c) {
    Bytes16 v;
    std::memset(&v, c, sizeof v);
    return v;
}

}  // namespace

// Two bytes of the spelling are compared first at each position: the last one and, for longer
// spellings, the second (in UTF-8 the first byte of a letter is shared by its whole alphabet).
struct QueryPrefilter::Spelling {
    explicit Spelling(std::string text)
        : bytes(std::move(text)), probe(bytes.size() > 2 ? 1 : 0), last(bytes.size() - 1),
          probe16(splat16(bytes[probe])), last16(splat16(bytes[last])) {}

    // Checks the whole spelling only where both bytes agree, sixteen positions at once: far cheaper
    // than memmem on short texts, which most segments are.
    bool found_in(std::string_view text) const {
        const std::size_t n = text.size(), m = bytes.size();
        const char* p = text.data();
        if (n < last + 16) {
            for (std::size_t i = 0; i + m <= n; ++i)
                if (p[i + probe] == bytes[probe] && p[i + last] == bytes[last] &&
                    std::memcmp(p + i, bytes.data(), m) == 0)
                    return true;
            return false;
        }
        std::size_t i = 0;
        for (; i + last + 16 <= n; i += 16)
            if (found_in_block(p, i)) return true;
        // The remaining positions in one more block, overlapping the one before.
        return i + m <= n && found_in_block(p, n - last - 16);
    }

    // The spelling at one of the sixteen positions from `i`, the block lying within the text.
    bool found_in_block(const char* p, std::size_t i) const {
        auto hits = (load16(p + i + probe) == probe16) & (load16(p + i + last) == last16);
        std::uint64_t halves[2];
        std::memcpy(halves, &hits, sizeof halves);
        if ((halves[0] | halves[1]) == 0) return false;
        for (std::size_t k = 0; k < 16; ++k)
            if (hits[k] && std::memcmp(p + i + k, bytes.data(), bytes.size()) == 0) return true;
        return false;
    }

    std::string bytes;
    std::size_t probe, last;
    Bytes16 probe16, last16;
};

QueryPrefilter::QueryPrefilter(std::string_view q) {
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(q.size());
    UChar32 c0 = -1, c1 = -1;
    if (i < length) U8_NEXT(q.data(), i, length, c0);
    if (i < length) U8_NEXT(q.data(), i, length, c1);
    if (c0 < 0) return;  // empty or not UTF-8: no filtering
    const auto& table = lower_table();
    std::vector<std::string> texts = spellings_of(c0, table);
    if (c1 >= 0) {
        auto first = std::move(texts);
        auto second = spellings_of(c1, table);
        texts.clear();
        for (const auto& a : first)
            for (const auto& b : second) texts.push_back(a + b);
        if (c0 == 'i' && c1 == kCombiningDot) texts.push_back(encode(kDottedCapitalI));
    }
    for (auto& text : texts) spellings_.emplace_back(std::move(text));
}

QueryPrefilter::~QueryPrefilter() = default;

bool QueryPrefilter::may_match(std::string_view text) const {
    if (spellings_.empty()) return true;
    for (const auto& s : spellings_)
        if (s.found_in(text)) return true;
    return false;
}

}  // namespace tavelo::database
