#include "shell/transports/streamed_replies.h"

#include "util/random_token.h"

#include <utility>

namespace tavelo::shell {
namespace {
constexpr std::size_t kTokenBytes = 16;
}  // namespace

void StreamedReplies::page_changed() {
    ++page_;
    waiting_.clear();
}

std::optional<std::string> StreamedReplies::add(PageLoad page, std::shared_ptr<core::ByteStream> bytes) {
    if (page != page_) return std::nullopt;
    std::string token = util::random_hex_token(kTokenBytes);
    waiting_.emplace(token, std::move(bytes));
    return token;
}

std::shared_ptr<core::ByteStream> StreamedReplies::take(std::string_view token) {
    auto found = waiting_.find(std::string(token));
    if (found == waiting_.end()) return nullptr;
    auto bytes = std::move(found->second);
    waiting_.erase(found);
    return bytes;
}

}  // namespace tavelo::shell
