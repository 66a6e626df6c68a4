// SHA-256 (FIPS 180-4), fed in pieces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mlf {

class Sha256 {
public:
    using Digest = std::array<uint8_t, 32>;

    Sha256();

    // Adds bytes to the message.
    void update(std::string_view bytes);

    // The digest of everything added so far; more may be added afterwards.
    Digest digest() const;
    // The same in lower-case hexadecimal (64 characters).
    std::string hexDigest() const;

private:
    void block(const uint8_t* data);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> pending_{};
    size_t pendingSize_ = 0;
    uint64_t length_ = 0;  // bytes added
};

// The digest of one text.
Sha256::Digest sha256Of(std::string_view bytes);

}  // namespace mlf
