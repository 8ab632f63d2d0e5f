#pragma once

#include "shell/asset_table.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavelo::shell {

struct ServedAsset {
    std::string key;   // the table key that answered, e.g. "/meeting.html"
    std::string body;  // decompressed
    std::string mime;
    std::string_view stored_brotli;                      // the same body as the table holds it
    std::optional<std::string> content_security_policy;  // HTML documents only
};

// The embedded page set with the lookup rule: path, +".html", +"/index.html", then "index.html".
class AssetServer {
public:
    AssetServer(std::span<const assets::EmbeddedAsset> table, std::span<const std::string_view> global_hashes,
                std::span<const assets::PageHashes> page_hashes);
    // The table compiled into the program.
    static AssetServer embedded();

    // `request_path` is the URL path without query or fragment, still percent-encoded.
    std::optional<ServedAsset> serve(std::string_view request_path) const;

    // Extra origins for connect-src (the analytics host when one is configured).
    void set_extra_connect_sources(std::string sources) { extra_connect_ = std::move(sources); }

    std::string policy_for(std::string_view key) const;

private:
    std::optional<std::string> decompressed(std::string_view key, const assets::EmbeddedAsset** found) const;

    std::span<const assets::EmbeddedAsset> table_;
    std::span<const std::string_view> global_hashes_;
    std::span<const assets::PageHashes> page_hashes_;
    std::string extra_connect_;
};

std::string percent_decode(std::string_view text);
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

}  // namespace tavelo::shell
