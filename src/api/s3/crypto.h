// SHA-256 and HMAC-SHA-256 for request signing. The digest is our own
// (util/sha256.h); HMAC comes from the libcrypto of util/crypto.h, loaded at
// run time on first use, so commands that never sign do not pay for it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/crypto.h"
#include "util/error.h"

namespace mlf::api::s3 {

using mlf::Digest;

Result<Digest> sha256(std::string_view data);
Result<Digest> hmacSha256(std::string_view key, std::string_view data);

// Lower-case hexadecimal.
std::string hexEncode(std::string_view bytes);
std::string hexEncode(const Digest& digest);
std::string_view asBytes(const Digest& digest);

// Loads the library (once); the error names it when it is missing.
Status loadCrypto();

// Opens a library of that name as loadCrypto does, without keeping it (for
// tests of the failure).
Status tryLoadCrypto(const char* soname);

}  // namespace mlf::api::s3
