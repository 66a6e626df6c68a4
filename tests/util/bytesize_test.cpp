/*
 * Tests parseByteSize and approximateByteSize. parseByteSize reads a number that may hold commas
 * and a fraction, then optional whitespace and an optional case-insensitive unit. Units are
 * decimal (k, m, g, t, p, e, with or without b) or binary (the same letters plus i, with or
 * without b). The fractional product is truncated, and the result must fit the signed 64-bit
 * range. approximateByteSize prints decimal units with one decimal digit, cut off rather than
 * rounded.
 */
#include "util/bytesize.h"

#include <gtest/gtest.h>

namespace mlf {
namespace {

struct SizeCase {
    const char* text;
    uint64_t want;
};

TEST(ByteSize, AcceptedTexts) {
    // Worked values: "1.5 MiB" is 1.5 × 1048576 = 1572864, and "7eib" is 7 × 2^60 =
    // 8070450532247928832. "1.9999" truncates to 1 and "0.5" to 0. Commas are dropped wherever
    // they appear, so "1,0,0" reads as 100.
    const SizeCase cases[] = {
        {"3GB", 3000000000ULL},
        {"3 gb", 3000000000ULL},
        {"3G", 3000000000ULL},
        {"3gB", 3000000000ULL},
        {"3 gb ", 3000000000ULL},
        {"3\tGB\n", 3000000000ULL},
        {"3GiB", 3221225472ULL},
        {"1.5 MiB", 1572864ULL},
        {"10,000", 10000ULL},
        {"1,024 KiB", 1048576ULL},
        {"1,0,0", 100ULL},
        {"512", 512ULL},
        {"512b", 512ULL},
        {"512 B", 512ULL},
        {"0.5", 0ULL},
        {"0", 0ULL},
        {".5k", 500ULL},
        {"5.", 5ULL},
        {"1.9999", 1ULL},
        {"1k", 1000ULL},
        {"1kb", 1000ULL},
        {"1ki", 1024ULL},
        {"1KIB", 1024ULL},
        {"1m", 1000000ULL},
        {"1mi", 1048576ULL},
        {"1t", 1000000000000ULL},
        {"1tib", 1099511627776ULL},
        {"1p", 1000000000000000ULL},
        {"1pib", 1125899906842624ULL},
        {"1e", 1000000000000000000ULL},
        {"7eib", 8070450532247928832ULL},
        {"9EB", 9000000000000000000ULL},
        {"500MB", 500000000ULL},
    };
    for (const auto& c : cases) {
        auto got = parseByteSize(c.text);
        ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
        EXPECT_EQ(*got, c.want) << c.text;
    }
}

struct FailCase {
    const char* text;
    const char* message;
};

TEST(ByteSize, RefusedTexts) {
    // The unit in a message is lowercased with trailing whitespace removed, while inner spaces
    // stay ("k b"). A leading space or sign leaves the number part empty. Commas are removed
    // before the number is parsed, as "12.3.4" shows. 8EiB is 2^63, one more than the signed
    // maximum, and so is the bare number below it.
    const FailCase cases[] = {
        {"20EB", "too large: 20EB"},
        {"16EB", "too large: 16EB"},  // fits unsigned but not the signed size
        {"8EiB", "too large: 8EiB"},
        {"9223372036854775808", "too large: 9223372036854775808"},
        {"3XB", "unhandled size name: xb"},
        {"1e3", "unhandled size name: e3"},
        {"3 k b", "unhandled size name: k b"},
        {"3 Bytes", "unhandled size name: bytes"},
        {" 3GB", "invalid number \"\": invalid syntax"},
        {"-1GB", "invalid number \"\": invalid syntax"},
        {"+1GB", "invalid number \"\": invalid syntax"},
        {"", "invalid number \"\": invalid syntax"},
        {"GB", "invalid number \"\": invalid syntax"},
        {".", "invalid number \".\": invalid syntax"},
        {",", "invalid number \"\": invalid syntax"},
        {"1.2.3", "invalid number \"1.2.3\": invalid syntax"},
        {"1,2.3.4k", "invalid number \"12.3.4\": invalid syntax"},
    };
    for (const auto& c : cases) {
        auto got = parseByteSize(c.text);
        ASSERT_FALSE(got.has_value()) << c.text << " gave " << *got;
        EXPECT_EQ(got.error().message(), c.message) << c.text;
    }
}

TEST(ByteSize, NumberBeyondDoubleRange) {
    // 400 digits exceed the range of a double; the whole text is echoed with the out-of-range
    // reason.
    const std::string huge = std::string(400, '9');
    auto got = parseByteSize(huge);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "invalid number \"" + huge + "\": value out of range");
}

}  // namespace
}  // namespace mlf

namespace mlf {
namespace {

TEST(ByteSize, ApproximateSizes) {
    // Figures are cut off, not rounded: 1999 gives 1.9 kB and 1099511627776 gives 1.0 TB. The
    // unsigned maximum still prints, as 18.4 EB.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 bytes"},
        {999, "999 bytes"},
        {1000, "1.0 kB"},
        {1999, "1.9 kB"},
        {999999, "999.9 kB"},
        {1000000, "1.0 MB"},
        {314572800, "314.5 MB"},
        {6000000000, "6.0 GB"},
        {1099511627776, "1.0 TB"},
        {18446744073709551615ULL, "18.4 EB"},
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(approximateByteSize(bytes), want) << bytes;
}

}  // namespace
}  // namespace mlf
