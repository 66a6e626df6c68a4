// Durations written as operators write them: "500ms", "10s", "1m30s", "1.5h".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "util/error.h"

namespace mlf {

// The longest duration parseDuration accepts.
inline constexpr std::chrono::hours MaxDuration{24};

// One or more parts, each a decimal number (digits, optionally a dot and more
// digits) followed at once by a unit: ms, s, m or h. Parts add up; what is
// below a millisecond is dropped. Fails with "expected a number with a unit
// (ms, s, m or h), e.g. 500ms, 10s or 1m30s" for any other text, "must be
// at least 1ms" when the sum is under a millisecond, and "must be at most
// 24h" above MaxDuration.
Result<std::chrono::milliseconds> parseDuration(std::string_view text);

// A duration in the same form, largest units first and zero parts left out:
// "20s", "1m30s", "1h", "250ms", "0s".
std::string formatDuration(std::chrono::milliseconds d);

}  // namespace mlf
