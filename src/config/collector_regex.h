// The collector's regular expressions (Rust's regex syntax), checked here
// with RE2, which reads the same syntax but for a few constructs.
#pragma once

#include <optional>
#include <string>

#include "util/error.h"

namespace mlf {

// Why the collector would refuse `pattern`, or nullopt when it compiles. RE2
// compiles it; what RE2 accepts and the collector refuses is refused here
// too: the escapes \C and \Q...\E, and inside a bracketed class a "[" that
// opens no POSIX class ([:alpha:]) and the set operators &&, -- and ~~,
// which RE2 reads as plain characters and the collector as a nested class or
// an operator.
std::optional<Error> collectorRegexProblem(const std::string& pattern);

}  // namespace mlf
