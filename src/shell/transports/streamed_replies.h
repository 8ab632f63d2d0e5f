#pragma once

#include "core/commands/byte_stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavelo::shell {

// Byte replies waiting for the window's page to fetch them over the app's own scheme. Main thread only.
//
// Each waits under a random token and belongs to the page load that made the call. The page fetches it
// piece by piece, each fetch after the last has arrived: WebKit sends a response on to the page as fast as
// it reads it, however far the page has fallen behind, so the pieces are what bounds the bytes on their
// way. The last piece removes the reply, and a new page load drops every one not fetched, so an open file
// lives no longer than the page that asked for it. A call made on an earlier page gets no token.
class StreamedReplies {
public:
    using PageLoad = std::uint64_t;
    static constexpr std::size_t kPieceBytes = 4u << 20;

    // The page load now shown; calls remember it when they arrive.
    PageLoad current_page() const { return page_; }
    // A new page was committed: replies not yet fetched are dropped, with their files.
    void page_changed();

    // The token under which `bytes` waits, or nothing when `page` is no longer shown.
    std::optional<std::string> add(PageLoad page, std::shared_ptr<core::ByteStream> bytes);
    // The next piece of the bytes waiting under `token` (at most kPieceBytes, read as it is sent); null for
    // an unknown or used token, or while the piece before is still being read.
    std::shared_ptr<core::ByteStream> take_piece(std::string_view token);
    std::size_t size() const { return waiting_.size(); }

    struct Reply;

private:
    PageLoad page_ = 1;
    std::unordered_map<std::string, std::shared_ptr<Reply>> waiting_;
};

}  // namespace tavelo::shell
