// The quoting styles of the program's output. Never mix them up.
#pragma once

#include <string>
#include <string_view>

namespace mlf {

// Double-quoted with backslash escapes, as messages quote names and paths:
// \" \\ \a \b \f \n \r \t \v; other non-printable characters as
// \xHH, \uHHHH or \UHHHHHHHH; invalid UTF-8 bytes as \xHH; printable
// non-ASCII characters as they are.
std::string quote(std::string_view text);

// Text that came from outside (a peer's answer, a file name, a URL) made safe
// to print on a terminal or in a record: the same escapes as quote() for every
// non-printable character (C0 and C1 controls, DEL, so no escape sequence
// survives) and for invalid UTF-8, without the surrounding quotes; '"' and
// '\\' stay as they are.
std::string printable(std::string_view text);

// A value of a text log record: bare unless it is empty or holds a space,
// '=', '"', a control byte, invalid UTF-8, a Unicode space or a non-printable
// character; then quote(text).
std::string logValue(std::string_view text);

// A JSON string literal with its double quotes: \" \\ \n \r \t, other bytes
// below 0x20 as \u00xx, U+2028/U+2029 escaped, invalid UTF-8 bytes as \ufffd;
// '<', '>', '&' and '/' unescaped.
std::string jsonString(std::string_view text);

// A single-quoted POSIX shell word: every character literal, a single quote
// written as '\''. Used for the completion scripts.
std::string shellQuote(std::string_view text);

}  // namespace mlf
