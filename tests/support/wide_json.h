#pragma once

// JSON texts of many members or elements, for the request bounds and the readers of outside replies.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavelo::testing {

// `count` members "k0":inner,… (open '{') or elements inner,… (open '['), in their brackets.
inline std::string wide_json(char open, std::size_t count, std::string_view inner = "0") {
    std::string text(1, open);
    for (std::size_t i = 0; i < count; ++i) {
        if (i) text += ',';
        if (open == '{') text += "\"k" + std::to_string(i) + "\":";
        text += inner;
    }
    return text + (open == '{' ? '}' : ']');
}

// The non-empty object `object` with `count` more members "k0":0,… after its own.
inline std::string with_many_keys(std::string_view object, std::size_t count) {
    std::string text(object.substr(0, object.rfind('}')));
    return text + ',' + wide_json('{', count).substr(1);
}

}  // namespace tavelo::testing
