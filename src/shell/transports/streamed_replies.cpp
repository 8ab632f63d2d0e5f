#include "shell/transports/streamed_replies.h"

#include "util/random_token.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace tavelo::shell {
namespace {
constexpr std::size_t kTokenBytes = 16;
}  // namespace

struct StreamedReplies::Reply {
    explicit Reply(std::shared_ptr<core::ByteStream> bytes) : bytes(std::move(bytes)) {}
    std::shared_ptr<core::ByteStream> bytes;
    std::size_t offered = 0;  // main thread only
    // A piece is being read (on WebKit's worker threads); the next waits for it, so pieces never overlap.
    std::atomic<bool> reading{false};
    std::atomic<bool> failed{false};
};

namespace {

// One piece of a reply: the next `size` bytes of its source. It ends the reply's read when it is done
// with, read whole, failed or dropped unread.
class Piece final : public core::ByteStream {
public:
    Piece(std::shared_ptr<StreamedReplies::Reply> reply, std::size_t size)
        : reply_(std::move(reply)), left_(size), size_(size) {}
    ~Piece() override { done(); }
    Piece(const Piece&) = delete;
    Piece& operator=(const Piece&) = delete;

    util::Result<std::size_t> read(unsigned char* buffer, std::size_t size) override {
        if (left_ == 0) return std::size_t{0};
        auto n = reply_->bytes->read(buffer, std::min(size, left_));
        if (!n) {
            reply_->failed = true;
            done();
            return n;
        }
        // A source that ends before the size it gave is a reply cut short, not a shorter one.
        if (*n == 0) {
            reply_->failed = true;
            done();
            return util::make_error("The reply ended before its size");
        }
        left_ -= *n;
        if (left_ == 0) done();
        return n;
    }
    std::size_t size_hint() const override { return size_; }

private:
    void done() {
        if (!finished_) reply_->reading = false;
        finished_ = true;
    }
    std::shared_ptr<StreamedReplies::Reply> reply_;
    std::size_t left_;
    std::size_t size_;
    bool finished_ = false;
};

}  // namespace

void StreamedReplies::page_changed() {
    ++page_;
    waiting_.clear();
}

std::optional<std::string> StreamedReplies::add(PageLoad page, std::shared_ptr<core::ByteStream> bytes) {
    if (page != page_) return std::nullopt;
    std::string token = util::random_hex_token(kTokenBytes);
    waiting_.emplace(token, std::make_shared<Reply>(std::move(bytes)));
    return token;
}

std::shared_ptr<core::ByteStream> StreamedReplies::take_piece(std::string_view token) {
    auto found = waiting_.find(std::string(token));
    if (found == waiting_.end()) return nullptr;
    auto reply = found->second;
    if (reply->failed) {
        waiting_.erase(found);
        return nullptr;
    }
    if (reply->reading.exchange(true)) return nullptr;
    const std::size_t piece = std::min(kPieceBytes, reply->bytes->size_hint() - reply->offered);
    reply->offered += piece;
    if (reply->offered == reply->bytes->size_hint()) waiting_.erase(found);
    return std::make_shared<Piece>(std::move(reply), piece);
}

}  // namespace tavelo::shell
