// Counting without overflow: sums of numbers that came from outside stop at
// the largest value instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

namespace mlf {

// a + b for non-negative counts, the largest int64_t when that would overflow.
inline int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return sum;
}

}  // namespace mlf
