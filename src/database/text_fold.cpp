#include "database/text_fold.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

using Mask16 = signed char __attribute__((vector_size(16)));  // 0 or -1 in each byte, as == gives

// Bit k of the result is the top bit of byte k.
std::uint32_t bits_of(Mask16 m) {
#if defined(__SSE2__)
    return static_cast<std::uint32_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(m)));
#else
    static_assert(std::endian::native == std::endian::little, "byte k of a block is byte k of a word");
    std::uint64_t halves[2];
    std::memcpy(halves, &m, sizeof halves);
    auto gather = [](std::uint64_t h) {
        return static_cast<std::uint32_t>(((h & 0x8080808080808080ull) * 0x0002040810204081ull) >> 56);
    };
    return gather(halves[0]) | (gather(halves[1]) << 8);
#endif
}

Bytes16 splat16(char c) {
    Bytes16 v;
    std::memset(&v, c, sizeof v);
    return v;
}

}  // namespace

// Two bytes of a spelling are compared first at each position: the last one and, for longer spellings,
// the second (in UTF-8 the first byte of a letter is shared by its whole alphabet).
struct QueryPrefilter::Spelling {
    explicit Spelling(std::string text)
        : bytes(std::move(text)), probe(bytes.size() > 2 ? 1 : 0), last(bytes.size() - 1) {}

    std::string bytes;
    std::size_t probe, last;
};

// Spellings that compare the same two offsets share one load each; a position passes when its byte at
// `probe` is one of theirs and its byte at `last` too (a superset of the pairs, settled byte by byte).
// Up to four bytes each, unused slots repeating the first: two compares each where two bytes are enough.
struct QueryPrefilter::Probe {
    static constexpr std::size_t kBytes = 4;
    std::size_t probe, last;
    std::array<Bytes16, kBytes> probe_bytes, last_bytes;
    std::size_t probe_count = 0, last_count = 0;

    Probe(std::size_t probe_offset, std::size_t last_offset) : probe(probe_offset), last(last_offset) {}

    // Adds a spelling's two bytes; false when they do not fit.
    bool add(char probe_byte, char last_byte) {
        auto fits = [](const std::array<Bytes16, kBytes>& set, std::size_t count, char c) {
            for (std::size_t k = 0; k < count; ++k)
                if (set[k][0] == static_cast<unsigned char>(c)) return true;
            return count < kBytes;
        };
        if (!fits(probe_bytes, probe_count, probe_byte) || !fits(last_bytes, last_count, last_byte))
            return false;
        put(probe_bytes, probe_count, probe_byte);
        put(last_bytes, last_count, last_byte);
        return true;
    }

    static void put(std::array<Bytes16, kBytes>& set, std::size_t& count, char c) {
        for (std::size_t k = 0; k < count; ++k)
            if (set[k][0] == static_cast<unsigned char>(c)) return;
        if (count == 0) set.fill(splat16(c));
        set[count++] = splat16(c);
    }

    // 0xFF in every byte k where position `i + k` passes.
    Mask16 block(const char* p, std::size_t i) const {
        const Bytes16 a = load16(p + i + probe), b = load16(p + i + last);
        Mask16 pa = (a == probe_bytes[0]) | (a == probe_bytes[1]);
        Mask16 pb = (b == last_bytes[0]) | (b == last_bytes[1]);
        if (probe_count > 2 || last_count > 2) {
            pa |= (a == probe_bytes[2]) | (a == probe_bytes[3]);
            pb |= (b == last_bytes[2]) | (b == last_bytes[3]);
        }
        return pa & pb;
    }

    bool passes(std::string_view text, std::size_t pos) const {
        if (pos + last >= text.size()) return false;
        auto in = [](const std::array<Bytes16, kBytes>& set, std::size_t count, char c) {
            for (std::size_t k = 0; k < count; ++k)
                if (set[k][0] == static_cast<unsigned char>(c)) return true;
            return false;
        };
        return in(probe_bytes, probe_count, text[pos + probe]) &&
               in(last_bytes, last_count, text[pos + last]);
    }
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
    // The query's own spelling first: it is the one most texts hold.
    std::stable_partition(texts.begin(), texts.end(), [&](const std::string& t) { return q.starts_with(t); });
    for (auto& text : texts) {
        const auto& s = spellings_.emplace_back(std::move(text));
        auto group = std::find_if(probes_.begin(), probes_.end(), [&](Probe& g) {
            return g.probe == s.probe && g.last == s.last && g.add(s.bytes[s.probe], s.bytes[s.last]);
        });
        if (group == probes_.end())
            probes_.emplace_back(s.probe, s.last).add(s.bytes[s.probe], s.bytes[s.last]);
        last_ = std::max(last_, s.last);
    }
}

QueryPrefilter::~QueryPrefilter() = default;

bool QueryPrefilter::may_match(std::string_view text) const {
    if (spellings_.empty()) return true;
    for (std::size_t at = next(text, 0); at != std::string_view::npos; at = next(text, at + 1))
        if (spelled_at(text, at)) return true;
    return false;
}

bool QueryPrefilter::spelled_at(std::string_view text, std::size_t pos) const {
    for (const auto& s : spellings_) {
        if (pos + s.bytes.size() > text.size()) continue;
        std::size_t k = 0;
        while (k < s.bytes.size() && text[pos + k] == s.bytes[k]) ++k;
        if (k == s.bytes.size()) return true;
    }
    return false;
}

// Sixteen positions at a time where they lie within the text, the rest one by one: far cheaper than
// memmem on short texts, which most segments are.
std::size_t QueryPrefilter::next(std::string_view text, std::size_t from) const {
    const char* p = text.data();
    const std::size_t n = text.size();
    // Bit k set where position `i + k` passes; `skip` positions were answered by a block before.
    auto passing = [&](std::size_t i, std::size_t skip) {
        Mask16 hits = probes_[0].block(p, i);
        for (std::size_t g = 1; g < probes_.size(); ++g) hits |= probes_[g].block(p, i);
        return bits_of(hits) & (~0u << skip);
    };
    std::size_t i = from;
    if (n >= last_ + 16) {
        for (; i + last_ + 16 <= n; i += 16)
            if (const std::uint32_t bits = passing(i, 0); bits != 0)
                return i + static_cast<std::size_t>(std::countr_zero(bits));
        // The positions left that a whole block still covers, in one overlapping the one before.
        const std::size_t start = n - last_ - 16;
        if (i < start + 16) {
            if (const std::uint32_t bits = passing(start, i - start); bits != 0)
                return start + static_cast<std::size_t>(std::countr_zero(bits));
            i = start + 16;
        }
    }
    for (; i < n; ++i)
        for (const auto& g : probes_)
            if (g.passes(text, i)) return i;
    return std::string_view::npos;
}

namespace {

// The two-byte characters the lower-casing table leaves out, as (lead, trail) bytes: few enough to look
// for sixteen bytes at a time.
constexpr std::size_t kUnmappedChecked = 8;

const std::vector<std::pair<Bytes16, Bytes16>>& unmapped_pairs(const std::vector<std::uint16_t>& table) {
    static const std::vector<std::pair<Bytes16, Bytes16>> pairs = [&] {
        std::vector<std::pair<Bytes16, Bytes16>> out;
        for (std::size_t c = 0x80; c < table.size(); ++c)
            if (table[c] == 0)
                out.emplace_back(splat16(static_cast<char>(0xC0 | (c >> 6))),
                                 splat16(static_cast<char>(0x80 | (c & 0x3F))));
        return out;
    }();
    return pairs;
}

}  // namespace

FoldedFinder::FoldedFinder(std::string_view query)
    : folded_query_([&] {
          std::string buffer;
          return std::string(lower_.lower(query, buffer));
      }()),
      prefilter_(folded_query_) {}

// Compares the text from `pos` with the folded query, lower-casing as it goes; unsure where a character
// is not one whose lower case keeps its length on its own.
FoldedFinder::Verdict FoldedFinder::compare_at(std::string_view text, std::size_t pos) const {
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const auto* q = reinterpret_cast<const unsigned char*>(folded_query_.data());
    const std::size_t n = text.size(), m = folded_query_.size();
    const auto& table = *lower_.two_byte_;
    // Inside a character: the query begins with a whole one, so nothing lower-cased matches here.
    if ((t[pos] & 0xC0) == 0x80) return Verdict::differ;
    std::size_t i = pos;
    for (std::size_t j = 0; j < m;) {
        if (i >= n) return Verdict::differ;
        const unsigned char c = t[i];
        if (c < 0x80) {
            if (((c >= 'A' && c <= 'Z') ? c + 32 : c) != q[j]) return Verdict::differ;
            ++i;
            ++j;
            continue;
        }
        if (c < 0xC2 || c > 0xDF || i + 1 >= n || (t[i + 1] & 0xC0) != 0x80) return Verdict::unsure;
        const std::uint16_t lower = table[static_cast<std::size_t>(((c & 0x1F) << 6) | (t[i + 1] & 0x3F))];
        if (lower == 0) return Verdict::unsure;
        if ((0xC0 | (lower >> 6)) != q[j]) return Verdict::differ;
        if (++j == m) break;  // a query ending inside a character
        if ((0x80 | (lower & 0x3F)) != q[j]) return Verdict::differ;
        ++j;
        i += 2;
    }
    return Verdict::match;
}

// Whether lower-casing the text keeps every byte position up to `end` (where a character starts): ASCII
// and table-mapped two-byte letters only.
bool FoldedFinder::keeps_positions(std::string_view text, std::size_t end) const {
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    if (end == 0) return true;
    const auto& unmapped = unmapped_pairs(*lower_.two_byte_);
    if (end > 16 && unmapped.size() <= kUnmappedChecked) {
        // Sixteen bytes at a time, each with the byte before it: no byte of a three- or four-byte
        // character or an overlong lead, a continuation byte exactly after every lead, and none of the
        // two-byte characters the table leaves out.
        auto bad_in = [&](std::size_t i) {
            const Bytes16 v = load16(reinterpret_cast<const char*>(t + i));
            const Bytes16 before = load16(reinterpret_cast<const char*>(t + i - 1));
            Mask16 bad = (v >= splat16(static_cast<char>(0xE0))) | (v == splat16(static_cast<char>(0xC0))) |
                         (v == splat16(static_cast<char>(0xC1)));
            bad |= ((v & splat16(static_cast<char>(0xC0))) == splat16(static_cast<char>(0x80))) ^
                   (before >= splat16(static_cast<char>(0xC0)));
            for (const auto& [lead, trail] : unmapped) bad |= (before == lead) & (v == trail);
            return bits_of(bad) != 0;
        };
        if ((t[0] >= 0x80 && (t[0] < 0xC2 || t[0] > 0xDF)) || t[end - 1] >= 0xC0) return false;
        std::size_t i = 1;
        for (; i + 16 <= end; i += 16)
            if (bad_in(i)) return false;
        return i == end || !bad_in(end - 16);
    }
    const auto& table = *lower_.two_byte_;
    std::size_t i = 0;
    while (i < end) {
        const unsigned char c = t[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c < 0xC2 || c > 0xDF || i + 1 >= text.size() || (t[i + 1] & 0xC0) != 0x80 ||
            table[static_cast<std::size_t>(((c & 0x1F) << 6) | (t[i + 1] & 0x3F))] == 0)
            return false;
        i += 2;
    }
    return i == end;
}

std::size_t FoldedFinder::find(std::string_view text) {
    if (!prefilter_.empty()) {
        Verdict verdict = Verdict::differ;
        std::size_t at = prefilter_.next(text, 0);
        for (; at != std::string_view::npos; at = prefilter_.next(text, at + 1)) {
            verdict = compare_at(text, at);
            if (verdict != Verdict::differ) break;
        }
        if (at == std::string_view::npos) return at;  // every place the query could start differs from it
        if (verdict == Verdict::match && keeps_positions(text, at)) return at;
    }
    return lower_.lower(text, buffer_).find(folded_query_);
}

}  // namespace tavelo::database
