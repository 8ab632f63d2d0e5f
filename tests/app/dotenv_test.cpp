/*
 * Tests the .env reader at two levels: the parser on plain text with a made-up environment, and
 * the loader on real files whose values are then looked up by name. Loaded values outlive the call
 * that read them, so the file tests clear them before and after each run. A failed load can still
 * leave values behind, which the last test pins down.
 */
#include "app/dotenv.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace tavelo::testing {

using app::clear_dotenv_values_for_tests;
using app::DotenvEntry;
using app::load_dotenv_file;
using app::lookup_config_value;
using app::parse_dotenv;

namespace {

// Knows the one name HOME_DIR, so expansion does not depend on the real environment; any other
// name counts as unset.
std::optional<std::string> no_environment(std::string_view name) {
    if (name == "HOME_DIR") return std::string("/home/anna");
    return std::nullopt;
}

TEST(Dotenv, ParsesTheUsualForms) {
    struct Case {
        std::string text;
        std::vector<DotenvEntry> entries;
        std::optional<std::size_t> malformed;
    };
    const std::vector<Case> cases = {
        {"\xEF\xBB\xBF"
         "A=1\n",
         {{"A", "1"}},
         {}},
        {"# comment\n\n  A = spaced value   \r\nB=2 # trailing\nC=a#b\n",
         {{"A", "spaced value"}, {"B", "2"}, {"C", "a#b"}},
         {}},
        {"export KEY=v\n", {{"KEY", "v"}}, {}},
        {"S='literal $HOME_DIR \\n'\n", {{"S", "literal $HOME_DIR \\n"}}, {}},
        {"D=\"line\\nnext \\\"q\\\" ${HOME_DIR}/x\"\n", {{"D", "line\nnext \"q\" /home/anna/x"}}, {}},
        {"M=\"two\nlines\"\nN=after\n", {{"M", "two\nlines"}, {"N", "after"}}, {}},
        {"A=first\nB=$A-${A}\nC=$MISSING.\nD=cost $5\n",
         {{"A", "first"}, {"B", "first-first"}, {"C", "."}, {"D", "cost $5"}},
         {}},
        {"E=\n", {{"E", ""}}, {}},
        {"A=1\nnot a line\nB=2\n", {{"A", "1"}}, 2},
        {"A=1\nB=\"unterminated\n", {{"A", "1"}}, 2},
        {"A='x' junk\n", {}, 1},
        {"1BAD=x\n", {}, 1},
    };
    for (const auto& c : cases) {
        auto parsed = parse_dotenv(c.text, no_environment);
        EXPECT_EQ(parsed.entries, c.entries) << c.text;
        EXPECT_EQ(parsed.malformed, c.malformed) << c.text;
    }
}

class DotenvFileTest : public ::testing::Test {
protected:
    void SetUp() override { clear_dotenv_values_for_tests(); }
    // The variable is removed here as well, since a failed ASSERT leaves the test before its own
    // unsetenv.
    void TearDown() override {
        clear_dotenv_values_for_tests();
        unsetenv("LANGFUSE_HOST");
    }
    // chmod sets the exact mode, whereas the mode of a newly created file is cut by the umask.
    // Removing the old file first lets one test write several modes in turn.
    std::filesystem::path write(const std::string& text, mode_t mode) {
        auto path = dir.path() / ".env";
        std::filesystem::remove(path);
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }
    TempDir dir;
};

TEST_F(DotenvFileTest, ValuesGoToTheMapAndTheEnvironmentWins) {
    auto path = write(
        "LANGFUSE_PUBLIC_KEY=pk\nLANGFUSE_HOST=https://from-file\nPATH=/evil\nLD_PRELOAD=/x.so\n", 0600);
    setenv("LANGFUSE_HOST", "https://from-env", 1);
    auto loaded = load_dotenv_file(path);
    ASSERT_TRUE(loaded) << loaded.error();
    // Two of the four entries are taken: PATH and LD_PRELOAD are neither counted nor, as checked
    // below, found by the lookup.
    EXPECT_EQ(*loaded, 2u);
    EXPECT_EQ(lookup_config_value("LANGFUSE_PUBLIC_KEY"), "pk");
    EXPECT_EQ(lookup_config_value("LANGFUSE_HOST"), "https://from-env");
    EXPECT_EQ(lookup_config_value("LD_PRELOAD"), std::nullopt);
    EXPECT_EQ(std::getenv("LANGFUSE_PUBLIC_KEY"), nullptr);  // the environment itself is never written
    // With the variable gone the file's value appears, so it had been stored all along and was
    // merely outranked.
    unsetenv("LANGFUSE_HOST");
    EXPECT_EQ(lookup_config_value("LANGFUSE_HOST"), "https://from-file");
}

TEST_F(DotenvFileTest, FilesOthersCanWriteAreIgnored) {
    // Write permission for both, for the group alone and for others alone: either bit is enough
    // for a refusal.
    for (mode_t mode : {0666, 0620, 0602}) {
        auto loaded = load_dotenv_file(write("LANGFUSE_SECRET_KEY=sk\n", mode));
        EXPECT_FALSE(loaded) << std::oct << mode;
        EXPECT_EQ(loaded.error(), "writable by group or others");
    }
    EXPECT_EQ(lookup_config_value("LANGFUSE_SECRET_KEY"), std::nullopt);

    // The target has an acceptable mode, so the refusal comes from the link itself. A folder and a
    // missing path fail too.
    auto target = write("LANGFUSE_SECRET_KEY=sk\n", 0600);
    auto link = dir.path() / "linked.env";
    std::filesystem::create_symlink(target, link);
    EXPECT_FALSE(load_dotenv_file(link));
    EXPECT_FALSE(load_dotenv_file(dir.path()));
    EXPECT_FALSE(load_dotenv_file(dir.path() / "missing"));
}

TEST_F(DotenvFileTest, AMalformedLineKeepsTheValuesBeforeIt) {
    auto loaded = load_dotenv_file(write("LANGFUSE_PUBLIC_KEY=pk\n=oops\nLANGFUSE_SECRET_KEY=sk\n", 0600));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "malformed entry on line 2");
    EXPECT_EQ(lookup_config_value("LANGFUSE_PUBLIC_KEY"), "pk");
    EXPECT_EQ(lookup_config_value("LANGFUSE_SECRET_KEY"), std::nullopt);
}

}  // namespace
}  // namespace tavelo::testing
