#include "platform/held_path.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tavelo::platform {
namespace {
namespace fs = std::filesystem;

// Each descriptor of its own carries a lock of its own, so one process shows what two do.
TEST(HeldPath, TheCleanUpLeavesAHeldPartialAndRemovesAnUnheldOne) {
    std::string pattern = (fs::temp_directory_path() / "tavelo-held-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const struct {
        PathKind kind;
        fs::path path;
    } cases[] = {{PathKind::File, dir / "ggml-tiny.bin.download"}, {PathKind::Folder, dir / ".v3.download"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        {
            auto held = HeldPath::hold(c.path, c.kind);
            ASSERT_TRUE(held) << held.error();
            if (c.kind == PathKind::Folder) std::ofstream(c.path / "encoder.onnx") << "part";
            EXPECT_FALSE(remove_unless_held(c.path));
            EXPECT_TRUE(fs::exists(c.path));
            auto second = HeldPath::hold(c.path, c.kind);
            ASSERT_FALSE(second);
            EXPECT_EQ(second.error(), "another Tavelo is downloading it");
            EXPECT_TRUE(held->still_there());
        }
        EXPECT_TRUE(remove_unless_held(c.path));
        EXPECT_FALSE(fs::exists(c.path));
    }
    // Removed by something that ignores the lock: the holder can tell.
    auto held = HeldPath::hold(cases[0].path, PathKind::File);
    ASSERT_TRUE(held);
    fs::remove(cases[0].path);
    EXPECT_FALSE(held->still_there());
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tavelo::platform
