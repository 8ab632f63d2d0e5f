/*
 * Checks a file against an Ed25519 signature in minisign's text format, using OpenSSL. Key and
 * signature texts take the same path: split into lines, decode the Base64 line, check its length
 * and tag bytes, then cut the fields out at fixed offsets. The file is reduced to a BLAKE2b-512
 * digest, which the first signature covers; a second signature ties the comment line to the first.
 * The functions share no state.
 */
#include "shell/updater/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::shell {
namespace {

// Both layouts open with a 2-byte algorithm tag and the 8-byte key identifier, so the key or
// signature proper starts at offset 10: 42 bytes in all for a key, 74 for a signature.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::string_view trim_line_end(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    return text;
}

// Strict standard Base64 (padding required, no whitespace inside).
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    if (text.empty() || text.size() % 4 != 0) return make_error("not Base64 text");
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return make_error("not Base64 text");
    // EVP_DecodeBlock decodes padding as zero bytes, so its count is a multiple of three and the
    // padding has to come off: "QQ==" gives n = 3, less 2, which leaves the single byte "A".
    std::size_t padding = static_cast<std::size_t>(std::count(text.end() - 2, text.end(), '='));
    if (padding == 1 && text.back() != '=') return make_error("not Base64 text");
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

// The views point into `text`, which must outlive them. A final line end adds no empty line, while
// an empty line in the middle is kept, so later lines hold their index.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(trim_line_end(text.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// `signature` must point to at least 64 bytes. Ed25519 does its own hashing, hence no digest is
// named at init and the message goes in whole. OpenSSL can answer 0 or a negative number on
// failure, so only exactly 1 is a match.
bool ed25519_verify(const MinisignPublicKey& key, const std::uint8_t* signature, const std::uint8_t* message,
                    std::size_t length) {
    std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), signature, 64, message, length) == 1;
}

Result<std::array<std::uint8_t, 64>> blake2b512_of_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return make_error("cannot read " + file.string());
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
        return make_error("BLAKE2b-512 is not available");
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and sets the fail state, yet its bytes still count:
        // a file of 70000 bytes arrives as 65536 and then 4464.
        if (in.gcount() > 0)
            EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end of the file also stops the loop, so the bad state is what tells a read
    // error apart; without this check the digest of half a file could be returned.
    if (in.bad()) return make_error("cannot read " + file.string());
    std::array<std::uint8_t, 64> digest{};
    unsigned length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size())
        return make_error("BLAKE2b-512 failed");
    return digest;
}

}  // namespace

Result<std::string> decode_base64_text(std::string_view text) {
    auto bytes = base64_decode(text);
    if (!bytes) return std::move(bytes).take_error();
    return std::string(bytes->begin(), bytes->end());
}

// Undoes two layers of Base64: the outer one gives the key file's text, the inner one its second
// line. The first line is a comment and is not looked at.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view wrapped) {
    if (wrapped.empty()) return make_error("No update public key is configured");
    auto text = decode_base64_text(wrapped);
    if (!text) return make_error("The update public key is not Base64 text");
    auto lines = lines_of(*text);
    if (lines.size() < 2) return make_error("The update public key is not a minisign public key");
    auto raw = base64_decode(lines[1]);
    if (!raw || raw->size() != kPublicKeyBytes || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return make_error("The update public key is not a minisign Ed25519 public key");
    MinisignPublicKey key;
    std::copy_n(raw->begin() + 2, key.key_id.size(), key.key_id.begin());
    std::copy_n(raw->begin() + 10, key.key.size(), key.key.begin());
    return key;
}

Result<void> verify_minisign_signature(const MinisignPublicKey& key, const std::filesystem::path& file,
                                       std::string_view signature_file_text) {
    auto lines = lines_of(signature_file_text);
    if (lines.size() < 4 || !lines[2].starts_with(kTrustedPrefix))
        return make_error("The signature is not a minisign signature");
    auto signature = base64_decode(lines[1]);
    if (!signature || signature->size() != kSignatureBytes)
        return make_error("The signature is not a minisign signature");
    // The case of the tag matters: "ED" says the signature covers the digest, "Ed" would say it
    // covers the file's own bytes.
    if ((*signature)[0] != 'E' || (*signature)[1] != 'D')
        return make_error("The signature is not a prehashed Ed25519 signature");
    if (!std::equal(key.key_id.begin(), key.key_id.end(), signature->begin() + 2))
        return make_error("The signature was made with another key");
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) return make_error("The signature's global signature is malformed");

    auto digest = blake2b512_of_file(file);
    if (!digest) return std::move(digest).take_error();
    const std::uint8_t* file_signature = signature->data() + 10;
    if (!ed25519_verify(key, file_signature, digest->data(), digest->size()))
        return make_error("The signature does not match the package");

    // The trusted comment is bound to the signature; a changed comment means a changed signature file.
    std::string_view comment = lines[2].substr(kTrustedPrefix.size());
    // The signed message is the 64 raw signature bytes followed directly by the comment without
    // its prefix or line end, so a comment of 20 characters makes 84 bytes.
    std::vector<std::uint8_t> signed_comment(file_signature, file_signature + 64);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (!ed25519_verify(key, global->data(), signed_comment.data(), signed_comment.size()))
        return make_error("The signature's trusted comment does not verify");
    return {};
}

}  // namespace tavelo::shell
