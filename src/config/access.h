// The access check of file inputs: can the program reach the directory of
// each input's pattern and open every file it matches? (Config::checkAccess
// is the entry point; these are its steps.)
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace mlf {

// The nearest directory above the pattern whose path holds no '*', '?' or
// '['; "." for a pattern without "/".
std::string concreteDir(std::string_view pattern);

// Checks one file input's pattern: its concrete directory exists, is a
// directory and can be opened and listed, and every match can be opened.
Status checkFileSourceAccess(std::string_view path);

}  // namespace mlf
