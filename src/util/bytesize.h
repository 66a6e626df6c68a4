// Human-readable byte sizes such as "3GB", "1.5 MiB" or "10,000".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace mlf {

// Parses a byte size: a number made of ASCII digits, dots and commas (commas
// are dropped; digits with at most one dot remain), then optional white
// space and a unit, case-insensitive: none or b (bytes), k/kb, m/mb, g/gb,
// t/tb, p/pb, e/eb (powers of 1000) and ki/kib ... ei/eib (powers of 1024).
// The product is truncated to whole bytes. Failures: the number text is
// malformed or out of range, "unhandled size name: <unit>", or
// "too large: <text>" from 2^63 bytes up (sizes are stored signed).
Result<uint64_t> parseByteSize(std::string_view text);

// A count of bytes for reading at a glance, in powers of 1000 with one
// decimal, rounded down: "512 bytes", "314.5 MB", "6.0 GB".
std::string approximateByteSize(uint64_t bytes);

}  // namespace mlf
