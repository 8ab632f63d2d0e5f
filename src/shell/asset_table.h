/*
 * Declares the tables the asset server reads: compressed files by path, and the hashes for the
 * security policy. Each array has its count beside it, since its length cannot be seen from the
 * declaration.
 */
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace tavelo::shell::assets {

struct EmbeddedAsset {
    std::string_view path;
    std::string_view mime;
    const unsigned char* data;  // Brotli stream
    std::size_t size;
};

struct PageHashes {
    std::string_view path;
    std::initializer_list<std::string_view> hashes;
};

extern const EmbeddedAsset kAssets[];
extern const std::size_t kAssetCount;
extern const std::string_view kGlobalScriptHashes[];
extern const std::size_t kGlobalScriptHashCount;
extern const PageHashes kPageHashes[];
extern const std::size_t kPageHashCount;

}  // namespace tavelo::shell::assets
