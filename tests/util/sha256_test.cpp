#include "util/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace mlf {
namespace {

// Bytes that differ from position to position: (i * 7 + 3) mod 256.
std::string pattern(size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i) out.push_back(static_cast<char>((i * 7 + 3) % 256));
    return out;
}

std::string hexOf(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return h.hexDigest();
}

TEST(Sha256, KnownDigests) {
    struct Case {
        std::string input;
        const char* want;
    };
    const Case cases[] = {
        // The examples of the standard.
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // Around the sizes where the padding needs a block of its own.
        {pattern(55), "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
        {pattern(56), "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
        {pattern(63), "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
        {pattern(64), "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
        {pattern(65), "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
        {pattern(119), "9ce7368e4daf32341631b492e80359dc9f594b48453cd0dd5bf0b19279cc177e"},
        {pattern(120), "7836b787757e95e58b3ca5aec90b1b004e8deba1e50e9675af9cabf1a13a04b5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.size());
        EXPECT_EQ(hexOf(c.input), c.want);
    }
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
    const std::string text = pattern(1000);
    const std::string want = "1e9bc38cbf860b9ec31918b065f9b52476c549a782e0e7990bed8ce3868d2371";
    for (size_t first = 0; first <= text.size(); first += 37) {
        for (size_t second : {size_t(1), size_t(63), size_t(64), size_t(200)}) {
            Sha256 h;
            h.update(text.substr(0, first));
            const size_t mid = std::min(text.size(), first + second);
            h.update(text.substr(first, mid - first));
            h.update(text.substr(mid));
            ASSERT_EQ(h.hexDigest(), want) << first << "+" << second;
        }
    }
    // Taking the digest does not end the message.
    Sha256 h;
    h.update(text.substr(0, 500));
    EXPECT_NE(h.hexDigest(), want);
    h.update(text.substr(500));
    EXPECT_EQ(h.hexDigest(), want);
    EXPECT_EQ(sha256Of(text), h.digest());
}

}  // namespace
}  // namespace mlf
