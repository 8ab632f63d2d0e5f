/*
 * Turns a byte source into the text of a JSON number array, chunk by chunk. Both public functions
 * drive the same render loop and differ in the sink: one passes each piece on, the other collects
 * them into a string. An error can come after pieces were already written, so the receiver may
 * hold an unfinished array.
 */
#include "core/commands/byte_stream.h"

#include <array>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::core {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

// The flag first lives in the caller, so the comma is also right between chunks. The bytes 0, 7
// and 105 give "0,7,105", the middle zero of 105 coming from v / 10 % 10.
void append_numbers(std::string& out, const unsigned char* bytes, std::size_t count, bool& first) {
    char digits[4];
    for (std::size_t i = 0; i < count; ++i) {
        if (!first) out.push_back(',');
        first = false;
        unsigned v = bytes[i];
        std::size_t n = 0;
        if (v >= 100) digits[n++] = static_cast<char>('0' + v / 100);
        if (v >= 10) digits[n++] = static_cast<char>('0' + v / 10 % 10);
        digits[n++] = static_cast<char>('0' + v % 10);
        out.append(digits, n);
    }
}

// Feeds `sink` the text piece by piece; `sink` may keep or send each piece.
template <class Sink>
Result<void> render(ByteStream& stream, Sink&& sink) {
    std::array<unsigned char, kChunkBytes> buffer{};
    // The bracket travels with the first chunk's numbers; an empty stream sends "[]" as its single
    // piece.
    std::string piece = "[";
    bool first = true;
    for (;;) {
        auto n = stream.read(buffer.data(), buffer.size());
        if (!n) return std::move(n).take_error();
        if (*n == 0) break;
        append_numbers(piece, buffer.data(), *n, first);
        if (!sink(std::string_view(piece))) return make_error("the reader went away");
        // Keeps the capacity, so later chunks reuse the memory.
        piece.clear();
    }
    piece.push_back(']');
    if (!sink(std::string_view(piece))) return make_error("the reader went away");
    return {};
}

}  // namespace

Result<void> write_byte_array_text(ByteStream& stream, const std::function<bool(std::string_view)>& write) {
    return render(stream, write);
}

Result<std::string> byte_array_text(ByteStream& stream) {
    std::string text;
    // At most four characters a byte; reserving touches no memory yet.
    text.reserve(stream.size_hint() * 4 + 2);
    auto done = render(stream, [&text](std::string_view piece) {
        text.append(piece);
        return true;
    });
    if (!done) return std::move(done).take_error();
    return text;
}

}  // namespace tavelo::core
