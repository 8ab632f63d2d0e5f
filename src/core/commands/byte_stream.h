#pragma once

// A success reply that is a long run of bytes (a file read by a page), handed to the transport as a source
// instead of a value, so that neither the command nor the transport holds it whole. The pages still receive
// the JSON array of numbers 0 to 255 a byte reply always was.

#include "util/result.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tavelo::core {

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Up to `size` next bytes into `buffer`; 0 at the end. An error ends the reply as that error.
    virtual util::Result<std::size_t> read(unsigned char* buffer, std::size_t size) = 0;
    // The number of bytes the source gives: the window tells the page this size before it reads, so a
    // source that ends before it fails its read instead of giving 0.
    virtual std::size_t size_hint() const = 0;
};

// Writes the stream's JSON text ("[" numbers "]") through `write` in pieces of bounded size. Stops with the
// stream's error, or with an error when `write` returns false (the reader went away).
util::Result<void> write_byte_array_text(ByteStream& stream,
                                         const std::function<bool(std::string_view)>& write);

// The whole JSON text in one string, for a transport that must hand the reply over in one piece.
util::Result<std::string> byte_array_text(ByteStream& stream);

}  // namespace tavelo::core
