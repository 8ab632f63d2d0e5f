// The application icon: its renders in the asset table, the favicon made of them, and the desktop entry
// that lets the launcher start the program.
#include "shell/app_icon.h"
#include "shell/asset_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace tavelo::shell {
namespace {

namespace fs = std::filesystem;

// The eight bytes that open a PNG file. None of them is zero, so the view made from the literal
// has the full length.
constexpr std::string_view kPngMagic = "\x89PNG\r\n\x1a\n";

// Reads four bytes, highest first: 00 00 01 00 gives 256. The caller makes sure that at + 4 is
// within the bytes.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    // Without the cast, a byte of 0x80 or above could be sign-extended and spoil the higher bits.
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Width and height from a PNG's header chunk.
std::pair<std::uint32_t, std::uint32_t> png_size(std::string_view png) {
    // 24 bytes are the signature (8), the chunk's length and type (4 each), then width and height
    // (4 each). Anything else gives {0, 0}, which matches no icon size.
    if (png.size() < 24 || !png.starts_with(kPngMagic) || png.substr(12, 4) != "IHDR") return {0, 0};
    return {big_endian(png, 16), big_endian(png, 20)};
}

// A file that is missing gives an empty text, which then fails the caller's comparison.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(AppIcon, EverySizeTheDesktopAsksForIsARenderOfThatSize) {
    for (int size : kAppIconSizes) {
        auto png = app_icon_png(size);
        ASSERT_TRUE(png) << size;
        EXPECT_EQ(png_size(*png), std::make_pair(std::uint32_t(size), std::uint32_t(size))) << size;
    }
    // Sizes without a render give no value; there is no scaling to the nearest one.
    EXPECT_FALSE(app_icon_png(20));
    EXPECT_FALSE(app_icon_png(0));
}

// Walks the icon file's directory by hand and compares each embedded image with the application
// icon of the same size.
TEST(AppIcon, TheFaviconHoldsTheSmallRenders) {
    auto favicon = AssetServer::embedded().serve("/favicon.ico");
    ASSERT_TRUE(favicon);
    ASSERT_EQ(favicon->key, "/favicon.ico");
    EXPECT_EQ(favicon->mime, "image/x-icon");
    const std::string& ico = favicon->body;
    ASSERT_GE(ico.size(), 6u);
    // The length is given explicitly because the text contains zero bytes. They are the reserved
    // field and type 1, an icon.
    ASSERT_EQ(ico.substr(0, 4), std::string("\0\0\1\0", 4));
    const std::size_t count = static_cast<unsigned char>(ico[4]);
    // A 6-byte header and 16 bytes for each entry: three images need at least 54 bytes before
    // their data.
    ASSERT_GE(ico.size(), 6 + 16 * count);
    std::set<int> sizes;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view entry(ico.data() + 6 + 16 * i, 16);
        // Numbers here are lowest byte first, unlike in PNG: 10 01 00 00 gives 0x110, or 272.
        auto le32 = [&](std::size_t at) {
            std::uint32_t v = 0;
            for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(entry[at + k]);
            return v;
        };
        const std::uint32_t length = le32(8), offset = le32(12);
        // Widened before the addition, so that with a 64-bit size_t two large values cannot wrap
        // around and pass the check.
        ASSERT_LE(std::size_t(offset) + length, ico.size());
        const std::string_view png(ico.data() + offset, length);
        const int size = static_cast<unsigned char>(entry[0]);
        EXPECT_EQ(png_size(png), std::make_pair(std::uint32_t(size), std::uint32_t(size)));
        EXPECT_EQ(png, *app_icon_png(size)) << "the favicon is the application icon at " << size;
        sizes.insert(size);
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 32, 48}));
}

TEST(AppIcon, TheDesktopEntryStartsTheBuiltProgramWithItsIcon) {
    tavelo::testing::TempDir data;
    const fs::path build = TAVELO_BUILD_DIR;
    // XDG_DATA_HOME points at the temporary folder, so the script installs there and not into the
    // user's own data.
    const std::string command = "XDG_DATA_HOME='" + data.path().string() +
                                "' '" TAVELO_SOURCE_DIR "/scripts/install-desktop-entry' '" + build.string() +
                                "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const std::string entry = read(data / "applications/com.tavelo.ai.desktop");
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n")) << entry;
    // Each line is searched with a newline on both sides, so a longer line that merely contains
    // the text does not count.
    for (const std::string& line : std::vector<std::string>{
             "Type=Application", "Name=Tavelo", "Icon=com.tavelo.ai", "Terminal=false",
             "Exec=\"" + (build / "src/tavelo").string() + "\"", "StartupWMClass=tavelo"})
        EXPECT_NE(entry.find("\n" + line + "\n"), std::string::npos) << line << "\n" << entry;
    for (int size : kAppIconSizes) {
        const auto px = std::to_string(size);
        EXPECT_EQ(read(data / ("icons/hicolor/" + px + "x" + px + "/apps/com.tavelo.ai.png")),
                  *app_icon_png(size))
            << size;
    }
    EXPECT_TRUE(fs::is_regular_file(data / "icons/hicolor/scalable/apps/com.tavelo.ai.svg"));
    // The validator is optional: where it is not installed, this last check is left out.
    if (std::system("command -v desktop-file-validate >/dev/null") == 0) {
        const std::string validate =
            "desktop-file-validate '" + (data / "applications/com.tavelo.ai.desktop").string() + "'";
        EXPECT_EQ(std::system(validate.c_str()), 0) << validate;
    }
}

}  // namespace
}  // namespace tavelo::shell
