#pragma once

#include "core/commands/byte_stream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavelo::shell {

// Byte replies waiting for the window's page to fetch them over the app's own scheme. Main thread only.
//
// Each waits under a random one-time token and belongs to the page load that made the call: taking it
// removes it, and a new page load drops every one not taken, so an open file lives no longer than the
// page that asked for it. A call made on an earlier page gets no token.
class StreamedReplies {
public:
    using PageLoad = std::uint64_t;

    // The page load now shown; calls remember it when they arrive.
    PageLoad current_page() const { return page_; }
    // A new page was committed: replies not yet taken are dropped, with their files.
    void page_changed();

    // The token under which `bytes` waits, or nothing when `page` is no longer shown.
    std::optional<std::string> add(PageLoad page, std::shared_ptr<core::ByteStream> bytes);
    // The bytes waiting under `token` for the current page, removed; null for an unknown or used token.
    std::shared_ptr<core::ByteStream> take(std::string_view token);
    std::size_t size() const { return waiting_.size(); }

private:
    PageLoad page_ = 1;
    std::unordered_map<std::string, std::shared_ptr<core::ByteStream>> waiting_;
};

}  // namespace tavelo::shell
