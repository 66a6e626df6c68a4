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

// The search path the C library uses when PATH is not set.
inline constexpr std::string_view DefaultSearchPath = "/bin:/usr/bin";

// Where a program named `name` (no "/") is found along `searchPath` (a PATH
// value: directories separated by ":", an empty one meaning the working
// directory) as the C library's execvp looks: the first regular file there
// that this process may execute. Empty when there is none.
std::string findExecutable(std::string_view name, std::string_view searchPath);

}  // namespace mlf
