#pragma once

#include <array>
#include <string_view>

namespace tavelo::database {

// A scorecard block the migrations seed (is_default 1).
struct DefaultBlock {
    std::string_view id;
    std::string_view name;
    int position;
    std::string_view prompt;
};

// Seeded by "create scorecard blocks", deleted again by "update default scorecard blocks".
extern const std::array<DefaultBlock, 7> kFirstDefaultBlocks;
// Inserted by "update default scorecard blocks".
extern const std::array<DefaultBlock, 5> kSecondDefaultBlocks;
// The prompts "improve scorecard block prompts" sets: what every database ends with.
extern const std::array<DefaultBlock, 5> kFinalDefaultBlocks;

}  // namespace tavelo::database
