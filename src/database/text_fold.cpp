#include "database/text_fold.h"

#include <unicode/ucasemap.h>

#include <stdexcept>

namespace tavelo::db {
namespace {

bool is_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c & 0x80) return false;
    return true;
}

}  // namespace

LowerCaser::LowerCaser() {
    UErrorCode status = U_ZERO_ERROR;
    map_ = ucasemap_open("", 0, &status);
    if (U_FAILURE(status)) throw std::runtime_error("ucasemap_open failed");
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
    // Lower-casing grows a text by at most a factor of three (U+0130 becomes three bytes from two).
    buffer.resize(text.size() * 3 + 16);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = ucasemap_utf8ToLower(map_, buffer.data(), static_cast<int32_t>(buffer.size()), text.data(),
                                          static_cast<int32_t>(text.size()), &status);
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

}  // namespace tavelo::db
