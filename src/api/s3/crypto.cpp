/*
 * Thin wrappers expose the library's SHA-256, HMAC and loader calls in the s3 namespace and add
 * lower-case hex encoding of raw bytes or of a digest viewed as bytes.
 */
#include "api/s3/crypto.h"

#include "util/crypto.h"
#include "util/sha256.h"

namespace mlf::api::s3 {

Status loadCrypto() { return mlf::loadCrypto(); }

Status tryLoadCrypto(const char* soname) { return mlf::tryLoadCrypto(soname); }

Result<Digest> sha256(std::string_view data) { return sha256Of(data); }

Result<Digest> hmacSha256(std::string_view key, std::string_view data) { return mlf::hmacSha256(key, data); }

std::string hexEncode(std::string_view bytes) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // Each byte becomes two digits, high nibble first, so 0x3f gives "3f"; the unsigned char
        // keeps bytes above 0x7f from indexing negatively.
        out.push_back(Digits[c >> 4]);
        out.push_back(Digits[c & 0x0f]);
    }
    return out;
}

std::string_view asBytes(const Digest& digest) { return {reinterpret_cast<const char*>(digest.data()), digest.size()}; }

std::string hexEncode(const Digest& digest) { return hexEncode(asBytes(digest)); }

}  // namespace mlf::api::s3
