/*
 * Checks the page's key-value store and the rule that picks the analytics origin. The store tests
 * use a temporary folder and compare what get() and set() report with the bytes on disk, since
 * changes reach the file only through save(). The origin test is a table of settings and expected
 * results.
 */
#include "shell/page_components/page_components.h"
#include "shell/page_components/key_value_store.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using tavelo::util::Json;

namespace tavelo::shell {
namespace {

using tavelo::testing::TempDir;

std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream closes at the end of the statement, so the store sees the complete text.
void write(const std::filesystem::path& path, std::string_view text) { std::ofstream(path) << text; }

TEST(KeyValueStore, StartsEmptyAndSavesWholeFileOnlyOnSave) {
    TempDir dir;
    // The folder "sub" doesn't exist yet; save() has to create it.
    KeyValueStore store(dir.path() / "sub");
    // A file that doesn't exist is not an error: the key reads as null.
    EXPECT_EQ(store.get("preferences.json", "ui_locale").value(), Json(nullptr));
    ASSERT_TRUE(store.set("preferences.json", "ui_locale", "en"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "sub" / "preferences.json"));
    ASSERT_TRUE(store.save("preferences.json"));
    auto path = dir.path() / "sub" / "preferences.json";
    EXPECT_EQ(Json::parse(read(path)), (Json{{"ui_locale", "en"}}));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // No temp files stay behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "sub"), {}), 1);

    // A second store has no memory of the first, so this value must come from disk.
    KeyValueStore again(dir.path() / "sub");
    EXPECT_EQ(again.get("preferences.json", "ui_locale").value(), "en");
}

TEST(KeyValueStore, UnreadableFileIsNeverOverwritten) {
    // An object cut short, two valid JSON values that are not objects, and an empty file. None may
    // be taken for an empty store, or a save would wipe the user's settings.
    const char* broken[] = {"{\"ui_locale\": \"en\"", "[1,2]", "\"text\"", ""};
    for (const char* content : broken) {
        TempDir dir;
        auto path = dir.path() / "preferences.json";
        write(path, content);
        KeyValueStore store(dir.path());
        EXPECT_FALSE(store.get("preferences.json", "ui_locale")) << content;
        EXPECT_FALSE(store.set("preferences.json", "ui_locale", "ru")) << content;
        EXPECT_FALSE(store.save("preferences.json")) << content;
        EXPECT_EQ(read(path), content);
        // Once the file reads cleanly again, it works.
        write(path, R"({"ui_locale":"en","show_recording_notification":false})");
        // The store refused this file before, so it is told to read it again.
        EXPECT_EQ(store.reload("preferences.json").value()["ui_locale"], "en");
        ASSERT_TRUE(store.set("preferences.json", "ui_locale", "ru"));
        ASSERT_TRUE(store.save("preferences.json"));
        // This key was not touched by set(), so its survival shows that save() writes back the
        // values it read.
        EXPECT_EQ(Json::parse(read(path))["show_recording_notification"], false);
    }
}

TEST(KeyValueStore, ServesOnlyItsOwnFiles) {
    TempDir dir;
    KeyValueStore store(dir.path());
    // Names are matched exactly: even a known name with a trailing slash is refused.
    for (const char* name : {"../preferences.json", "tavelo.db", "/etc/passwd", "preferences.json/"}) {
        auto result = store.set(name, "k", 1);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error(), std::string("Unknown store file: ") + name);
    }
    EXPECT_TRUE(store.set("analytics.json", "user_id", "user_1"));
}

// An empty origin means that no connection is granted. Accepted hosts are cut down to scheme, host
// and port, and plain http passes for the loopback address but not for an outside host. The entry
// with "; script-src *" would otherwise carry a second directive into a content security policy.
TEST(PageComponents, AnalyticsOriginOnlyForAConfiguredKeyAndASafeHost) {
    struct Case {
        const char* key;
        const char* host;
        const char* origin;
    } cases[] = {
        {"phc_key", "https://eu.i.posthog.com", "https://eu.i.posthog.com"},
        {"phc_key", "https://eu.i.posthog.com/some/path", "https://eu.i.posthog.com"},
        {"phc_key", "http://127.0.0.1:8123", "http://127.0.0.1:8123"},
        {"", "https://eu.i.posthog.com", ""},
        {"phc_key", "http://eu.i.posthog.com", ""},
        {"phc_key", "https://a.example; script-src *", ""},
        {"phc_key", "https://user@host.example", ""},
        {"phc_key", "eu.i.posthog.com", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(analytics_connect_origin({c.key, c.host}), c.origin) << c.key << " " << c.host;
}

}  // namespace
}  // namespace tavelo::shell
