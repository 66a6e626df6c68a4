// libcrypto, loaded at run time on first use, so that commands that need
// none of it do not pay for it: HMAC-SHA-256, and what PEM files hold.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace mlf {

using Digest = std::array<uint8_t, 32>;

Result<Digest> hmacSha256(std::string_view key, std::string_view data);

// What the first certificate of a PEM text says.
struct CertificateSummary {
    std::string subject;  // "/CN=Test Root"
    std::string issuer;
    long secondsLeft = 0;  // until it expires; negative once it has
};

// The first certificate of `pem`; fails when the text holds none.
Result<CertificateSummary> readPemCertificate(std::string_view pem);

// Whether `pem` holds a private key that opens with `passPhrase` (empty for
// none); fails when it holds none, or the pass phrase does not open it.
Status checkPemPrivateKey(std::string_view pem, const std::string& passPhrase);

// Loads the library (once); the error names it when it is missing.
Status loadCrypto();

// Opens a library of that name as loadCrypto does, without keeping it (for
// tests of the failure).
Status tryLoadCrypto(const char* soname);

}  // namespace mlf
