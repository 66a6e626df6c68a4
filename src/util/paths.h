// Lexical path handling.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace mlf {

// Lexical cleaning that keeps the meaning the kernel gives a path: repeated
// separators collapse, "." elements vanish, a trailing separator is dropped;
// "" is ".". A ".." stays where it is (after a symbolic link it does not
// lead back to the element before it), except directly below the root.
std::string cleanPath(std::string_view path);

// Joins with one "/" and cleans; empty parts are skipped.
std::string joinPath(std::string_view a, std::string_view b);

// Everything before the last "/", cleaned ("." without a "/").
std::string dirName(std::string_view path);

// The path itself when it begins with "/", else the working directory, "/"
// and the path: neither cleaned nor with symbolic links resolved, so that it
// names what the relative path named. Fails when the working directory
// cannot be found (it was removed, or is out of reach).
Result<std::string> absolutePath(std::string_view path);

}  // namespace mlf
