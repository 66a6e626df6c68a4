// Small ASCII string helpers, one of each.
#pragma once

#include <string>
#include <string_view>

namespace mlf {

// Without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view trim(std::string_view s);

// ASCII letters lower-cased; every other byte unchanged.
std::string toLower(std::string_view s);

// Equal when compared with ASCII letters folded to lower case.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// The number of single-byte edits (insertion, deletion, substitution, swap of
// two neighbours) that turn a into b.
size_t editDistance(std::string_view a, std::string_view b);

// The last `count` lines of `text` (an excerpt of a log), without the line
// breaks at its end; the whole text when it has fewer.
std::string_view lastLines(std::string_view text, size_t count);

}  // namespace mlf
