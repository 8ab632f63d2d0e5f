/*
 * Answers page requests from a table of Brotli-compressed files. A request path is percent-decoded
 * and turned into a short list of table keys; the first one that can be decompressed is served,
 * with a content security policy if it is HTML. The home page is the last key tried, so a caller
 * that needs one exact file must compare the key that answered. The server holds views of its
 * tables, not copies, so they must outlive it and the assets it serves.
 */
#include "shell/asset_server.h"

#include "core/logging/log.h"

#include <brotli/decode.h>

namespace tavelo::shell {
namespace {
constexpr std::string_view kLogTarget = "app_lib::assets";

// Gives -1 for a character that is not a hex digit, which keeps it apart from the digit 0.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

// Decodes once, from left to right: "%41" gives 4 * 16 + 1 = 65, "A", and "%2541" gives "%41", not
// "A". A percent sign without two hex digits after it is copied as it stands, as in "100%"; a plus
// sign also stays.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                // Lands on the second digit; the loop's own step then moves past it.
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    // Never empty, because doubling a size of 0 would give the decoder no room.
    std::string out(std::max<std::size_t>(size, 64), '\0');
    std::size_t available_in = size;
    const uint8_t* next_in = data;
    std::size_t written = 0;
    BrotliDecoderResult result;
    do {
        // A 100-byte stream gets 100 bytes of room, then 200, then 400. Growing may move the
        // buffer, so the output pointer is worked out again on each turn.
        if (written == out.size()) out.resize(out.size() * 2);
        std::size_t available_out = out.size() - written;
        auto* next_out = reinterpret_cast<uint8_t*>(out.data() + written);
        result =
            BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        written = out.size() - available_out;
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    // A truncated stream also ends the loop, by asking for more input, and is refused here instead
    // of returning partial text.
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    out.resize(written);
    return out;
}

AssetServer::AssetServer(std::span<const assets::EmbeddedAsset> table,
                         std::span<const std::string_view> global_hashes,
                         std::span<const assets::PageHashes> page_hashes)
    : table_(table), global_hashes_(global_hashes), page_hashes_(page_hashes) {}

AssetServer AssetServer::embedded() {
    return AssetServer({assets::kAssets, assets::kAssetCount},
                       {assets::kGlobalScriptHashes, assets::kGlobalScriptHashCount},
                       {assets::kPageHashes, assets::kPageHashCount});
}

// Nothing comes back both for an unknown key and for data that does not decompress; `found` is set
// only on success.
std::optional<std::string> AssetServer::decompressed(std::string_view key,
                                                     const assets::EmbeddedAsset** found) const {
    for (const auto& asset : table_) {
        if (asset.path != key) continue;
        auto body = brotli_decompress(asset.data, asset.size);
        if (body) *found = &asset;
        return body;
    }
    return std::nullopt;
}

std::string AssetServer::policy_for(std::string_view key) const {
    std::string script_src = "'self'";
    std::string style_src = "'self'";
    for (const auto& hash : global_hashes_) script_src += " " + std::string(hash);
    for (const auto& page : page_hashes_) {
        if (page.path != key) continue;
        // A page's hashes are not marked as script or style, so each goes into both lists. They
        // are inserted as they stand and must already be in the policy's quoted form.
        for (const auto& hash : page.hashes) {
            script_src += " " + std::string(hash);
            style_src += " " + std::string(hash);
        }
    }
    std::string connect_src = "'self'";
    if (!extra_connect_.empty()) connect_src += " " + extra_connect_;
    return "default-src 'self'; img-src 'self' data:; style-src " + style_src + "; connect-src " +
           connect_src + "; script-src " + script_src +
           "; object-src 'none'; base-uri 'self'; frame-ancestors 'none'";
}

std::optional<ServedAsset> AssetServer::serve(std::string_view request_path) const {
    // Decoding comes before trimming, so an encoded slash at either end counts as a slash.
    // "/meeting/" becomes "meeting", which tries "/meeting", "/meeting.html",
    // "/meeting/index.html" and "/index.html".
    std::string path = percent_decode(request_path);
    if (!path.empty() && path.back() == '/') path.pop_back();
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    std::string candidates[4];
    if (path.empty()) {
        candidates[0] = "/index.html";
    } else {
        candidates[0] = "/" + path;
        candidates[1] = "/" + path + ".html";
        candidates[2] = "/" + path + "/index.html";
    }
    candidates[3] = "/index.html";
    for (const auto& key : candidates) {
        // For the root path the two middle slots stay empty.
        if (key.empty()) continue;
        const assets::EmbeddedAsset* found = nullptr;
        auto body = decompressed(key, &found);
        if (!body) {
            LOG_DEBUG("Asset \"{}\" not found, trying the next fallback", key);
            continue;
        }
        // The compressed bytes are a view into the table, while the body is owned by the result.
        ServedAsset served{key,
                           std::move(*body),
                           std::string(found->mime),
                           {reinterpret_cast<const char*>(found->data), found->size},
                           std::nullopt};
        if (key.ends_with(".html")) served.content_security_policy = policy_for(key);
        return served;
    }
    return std::nullopt;
}

}  // namespace tavelo::shell
