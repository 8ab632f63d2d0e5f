#pragma once

// Full Unicode lower-casing (ICU, root locale) of UTF-8 text, for the literal case-insensitive search.

#include <memory>
#include <string>
#include <string_view>

struct UCaseMap;

namespace tavelo::db {

class LowerCaser {
public:
    LowerCaser();
    ~LowerCaser();
    LowerCaser(const LowerCaser&) = delete;
    LowerCaser& operator=(const LowerCaser&) = delete;

    // Lower-cases `text` into `buffer` (reused between calls) and returns a view of it. ASCII text takes a
    // table path; anything else goes through ICU. Invalid UTF-8 is passed through byte for byte.
    std::string_view lower(std::string_view text, std::string& buffer) const;

private:
    UCaseMap* map_;
};

}  // namespace tavelo::db
