/*
 * Tests parseDuration, which reads one or more number-and-unit pairs with units ms, s, m or h and
 * no spaces. A number may have a fraction or leading zeros, and units may repeat and add up. The
 * sum is truncated to whole milliseconds and must lie between 1ms and 24h inclusive.
 */
#include "util/duration.h"

#include <gtest/gtest.h>

namespace mlf {
namespace {

using namespace std::chrono_literals;

TEST(Duration, AcceptedTexts) {
    const struct {
        const char* text;
        std::chrono::milliseconds want;
    } cases[] = {
        {"10s", 10s},     {"500ms", 500ms}, {"1m", 60s},
        {"2h", 2h},       {"1m30s", 90s},   {"1h1m1s1ms", 3661001ms},
        {"1.5s", 1500ms}, {"0.25m", 15s},   {".5s", 500ms},
        {"3.s", 3s},      {"1ms", 1ms},     {"1.9999ms", 1ms},  // below a millisecond is dropped
        {"24h", 24h},     {"23h60m", 24h},  {"0h10s", 10s},
        {"007s", 7s},
    };
    for (const auto& c : cases) {
        auto got = parseDuration(c.text);
        ASSERT_TRUE(got) << c.text << ": " << got.error().message();
        EXPECT_EQ(*got, c.want) << c.text;
    }
}

TEST(Duration, RefusedTexts) {
    // Any text outside the grammar gets this one message: spaces, signs, exponents, uppercase or
    // unknown units, and a trailing bare number.
    const std::string malformed = "expected a number with a unit (ms, s, m or h), e.g. 500ms, 10s or 1m30s";
    const struct {
        const char* text;
        std::string message;
    } cases[] = {
        {"", malformed},
        {"10", malformed},
        {"s", malformed},
        {"10 s", malformed},
        {" 10s", malformed},
        {"10s ", malformed},
        {"10sec", malformed},
        {"-1s", malformed},
        {"+1s", malformed},
        {"1e3ms", malformed},
        {"1.2.3s", malformed},
        {"10S", malformed},
        {"1d", malformed},
        {".s", malformed},
        {"1us", malformed},
        {"1s10", malformed},
        {"0s", "must be at least 1ms"},
        {"0.0001s", "must be at least 1ms"},
        {"24h1ms", "must be at most 24h"},
        {"25h", "must be at most 24h"},
        {"99999999999999999999h", "must be at most 24h"},
        {"86400001ms", "must be at most 24h"},
        {"12h12h1ms", "must be at most 24h"},
    };
    for (const auto& c : cases) {
        auto got = parseDuration(c.text);
        ASSERT_FALSE(got) << c.text << " gave " << got->count() << "ms";
        EXPECT_EQ(got.error().message(), c.message) << c.text;
    }
}

}  // namespace
}  // namespace mlf
