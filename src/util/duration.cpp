/*
 * Reads a duration such as "1m30.5s" part by part in integer nanoseconds, and writes a millisecond
 * count back in the same notation. Each part is a run of digits, then an optional dot with more
 * digits, then a unit matched from Units. The whole digits are checked against Limit as they
 * accumulate, the fraction is added in tenths of the unit, and the running total is checked after
 * every part. formatDuration uses none of these helpers.
 */
#include "util/duration.h"

#include <cstdint>

namespace mlf {
namespace {

using Nanos = int64_t;

constexpr Nanos NanosPerMs = 1'000'000;
constexpr Nanos Limit = std::chrono::duration_cast<std::chrono::nanoseconds>(MaxDuration).count();

struct Unit {
    std::string_view name;
    Nanos nanos;
};

// "ms" before "m", so that the longer name is tried first.
constexpr Unit Units[] = {
    {"ms", NanosPerMs}, {"s", 1000 * NanosPerMs}, {"m", 60'000 * NanosPerMs}, {"h", 3'600'000 * NanosPerMs}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Takes the digits at the front of `text`.
std::string_view digits(std::string_view& text) {
    size_t n = 0;
    while (n < text.size() && isDigit(text[n])) ++n;
    std::string_view out = text.substr(0, n);
    text.remove_prefix(n);
    return out;
}

}  // namespace

Result<std::chrono::milliseconds> parseDuration(std::string_view text) {
    const Error malformed("expected a number with a unit (ms, s, m or h), e.g. 500ms, 10s or 1m30s");
    const Error tooLong("must be at most 24h");
    if (text.empty()) return fail(malformed);
    Nanos total = 0;
    while (!text.empty()) {
        std::string_view whole = digits(text);
        std::string_view fraction;
        // A dot may come without whole digits (".5s") or without fraction digits ("5.s"); only a
        // bare dot fails below.
        if (!text.empty() && text.front() == '.') {
            text.remove_prefix(1);
            fraction = digits(text);
        }
        if (whole.empty() && fraction.empty()) return fail(malformed);

        const Unit* unit = nullptr;
        for (const Unit& u : Units) {
            if (text.starts_with(u.name)) {
                unit = &u;
                break;
            }
        }
        if (unit == nullptr) return fail(malformed);
        text.remove_prefix(unit->name.size());

        // Every step stays below the limit, so nothing overflows.
        Nanos part = 0;
        for (char c : whole) {
            part = part * 10 + (c - '0');
            // Checked after each digit against Limit divided by the unit, so the multiplication
            // that follows cannot pass Limit. For h the bound is 24, so "25h" fails at its second
            // digit.
            if (part > Limit / unit->nanos) return fail(tooLong);
        }
        part *= unit->nanos;
        Nanos scale = unit->nanos;
        for (char c : fraction) {
            // Each fraction digit is worth a tenth of the one before it. For ms, scale reaches 0
            // at the seventh digit, so later digits add nothing.
            scale /= 10;
            part += (c - '0') * scale;
        }
        total += part;
        if (total > Limit) return fail(tooLong);
    }
    // The division drops what is below a millisecond: "1.9ms" gives 1ms, while "0.5ms" fails here.
    if (total < NanosPerMs) return fail(Error("must be at least 1ms"));
    return std::chrono::milliseconds(total / NanosPerMs);
}

std::string formatDuration(std::chrono::milliseconds d) {
    if (d.count() <= 0) return "0s";
    long long ms = d.count();
    std::string out;
    const auto part = [&](long long unit, const char* name) {
        // Each unit takes what it can and leaves the rest to the next one. For example, 90,500 ms
        // gives "1m", then "30s", then "500ms".
        if (ms >= unit) {
            out += std::to_string(ms / unit) + name;
            ms %= unit;
        }
    };
    part(3600000, "h");
    part(60000, "m");
    part(1000, "s");
    part(1, "ms");
    return out;
}

}  // namespace mlf
