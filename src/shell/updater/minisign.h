#pragma once

#include "util/result.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavelo::shell {

// A minisign Ed25519 public key: its 8-byte identifier and the 32-byte key.
struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Standard Base64 with padding (trailing line ends allowed), as minisign's files and their wrappings use.
util::Result<std::string> decode_base64_text(std::string_view text);

// The key as the deployment settings hold it: the two-line minisign public key file, Base64-encoded once
// more as a whole.
util::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view wrapped);

// Checks `file` against a minisign signature file's text: the Ed25519 signature over the file's
// BLAKE2b-512 digest, made with `key`, and the global signature over that signature and the trusted
// comment. Only prehashed signatures are accepted. Reads the file in pieces, so its size does not matter.
util::Result<void> verify_minisign_signature(const MinisignPublicKey& key, const std::filesystem::path& file,
                                             std::string_view signature_file_text);

}  // namespace tavelo::shell
