// Shell-style path patterns, matched one path element at a time: '*' any run
// of characters but '/', '?' one character but '/', '[...]' a class with
// ranges and leading '^' negation, '\' escapes the next character. A leading
// dot is matched like any other character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace mlf {

// "syntax error in pattern"
extern const Error ErrBadPattern;

// Whether `name` (one path element) matches `pattern` as a whole.
Result<bool> matchPattern(std::string_view pattern, std::string_view name);

// All existing paths matching `pattern`, each directory's matches in
// ascending byte order. Unreadable directories contribute nothing.
Result<std::vector<std::string>> glob(std::string_view pattern);

// Whether names beginning with "." take part in matchingNames().
enum class HiddenNames { Match, Skip };

// The names of the entries of the open directory `dirFd` (which stays open
// and ours) that match `pattern`, one path element, in ascending byte order.
// The directory is taken as it is, never as a pattern. A directory that
// cannot be read contributes nothing.
Result<std::vector<std::string>> matchingNames(int dirFd, std::string_view pattern, HiddenNames hidden);

}  // namespace mlf
