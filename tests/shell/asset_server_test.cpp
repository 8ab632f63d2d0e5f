/*
 * Builds small asset tables in memory and checks how AssetServer turns a request path into a table
 * key, a body and a content security policy. Table compresses bodies with Brotli and records
 * entries that point at them; the server is then built from those entries, global script hashes
 * and per-page hashes. The last tests use the embedded table instead, where unknown paths must
 * also end at the start page.
 */
#include "shell/asset_server.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace tavelo::shell {
namespace {

std::vector<unsigned char> compress(std::string_view text) {
    // The size variable goes in as the buffer's capacity and comes back as the number of bytes
    // written, so the final resize trims the unused tail.
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

struct Table {
    std::vector<std::vector<unsigned char>> blobs;
    std::vector<assets::EmbeddedAsset> entries;
    // The entry keeps a view of the path and a raw pointer into the blob just stored, so the table
    // must outlive its entries.
    void add(std::string_view path, std::string_view body) {
        blobs.push_back(compress(body));
        entries.push_back({path, path.ends_with(".html") ? "text/html; charset=utf-8" : "text/javascript",
                           blobs.back().data(), blobs.back().size()});
    }
    // Stores the bytes as given, without compression, and the caller keeps them alive.
    void add_raw(std::string_view path, const unsigned char* data, std::size_t size) {
        entries.push_back({path, "text/plain", data, size});
    }
};

TEST(AssetServer, LookupRuleAndFallbacks) {
    Table t;
    t.blobs.reserve(16);
    t.add("/index.html", "home");
    t.add("/meeting.html", "meeting");
    t.add("/notes/index.html", "notes");
    t.add("/fonts/Inter-Bold.ttf", "font");
    static const unsigned char kGarbage[] = {1, 2, 3, 4};
    t.add_raw("/broken.html", kGarbage, sizeof kGarbage);
    const std::string_view globals[] = {"'sha256-AAA='"};
    const assets::PageHashes pages[] = {{"/meeting.html", {"'sha256-MMM='"}}};
    AssetServer server(t.entries, globals, pages);

    struct Case {
        const char* request;
        const char* key;
    };
    // Lookup is case-sensitive, ignores a trailing slash and decodes escapes: %2D becomes a hyphen
    // and finds the font. An undecodable body and the malformed escape %zz both end at the start
    // page.
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/meeting", "/meeting.html"},
        {"/meeting/", "/meeting.html"},
        {"/Meeting", "/index.html"},
        {"/notes", "/notes/index.html"},
        {"/nothing/here", "/index.html"},
        {"/fonts/Inter%2DBold.ttf", "/fonts/Inter-Bold.ttf"},
        {"/broken", "/index.html"},
        {"/%zz", "/index.html"},
    };
    for (const auto& c : cases) {
        auto served = server.serve(c.request);
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(served->key, c.key) << c.request;
    }
    auto meeting = server.serve("/meeting");
    EXPECT_EQ(meeting->body, "meeting");
    ASSERT_TRUE(meeting->content_security_policy);
    // Global hashes come before the page's own.
    EXPECT_NE(meeting->content_security_policy->find("script-src 'self' 'sha256-AAA=' 'sha256-MMM='"),
              std::string::npos);
    EXPECT_NE(meeting->content_security_policy->find("default-src 'self'"), std::string::npos);
    auto home = server.serve("/");
    EXPECT_EQ(home->content_security_policy->find("MMM"), std::string::npos);
    EXPECT_FALSE(server.serve("/fonts/Inter-Bold.ttf")->content_security_policy);
}

TEST(AssetServer, EmptyTableServesNothing) {
    AssetServer server({}, {}, {});
    // Without /index.html there is nothing to fall back to.
    EXPECT_FALSE(server.serve("/"));
}

TEST(AssetServer, EmbeddedPagesHaveAStartPageWithPolicy) {
    auto served = AssetServer::embedded().serve("/anything");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->key, "/index.html");
    EXPECT_TRUE(served->content_security_policy);
}

// The transports' test page belongs to the tests: the shipped table holds neither it nor its script.
TEST(AssetServer, EmbeddedPagesShipNoTestPage) {
    for (std::size_t i = 0; i < assets::kAssetCount; ++i)
        EXPECT_EQ(assets::kAssets[i].path.find("probe"), std::string_view::npos) << assets::kAssets[i].path;
    EXPECT_EQ(AssetServer::embedded().serve("/__probe")->key, "/index.html");
}

}  // namespace
}  // namespace tavelo::shell
