// Reading whole files that somebody else may have put in our way.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "util/error.h"

namespace mlf {

// Reads a regular file whole. The file is opened without blocking (a FIFO or
// a device never makes the reader wait), anything that is not a regular file
// is refused, and a file longer than `limit` bytes fails with
// "<path>: file is larger than <limit> bytes" instead of being read on.
// Failures of the system calls are SysErrors carrying the errno.
Result<std::string> readFile(const std::string& path, size_t limit);

// The end of a regular file: at most the last `limit` bytes, and nothing
// before offset `from` (the part of a log that one run wrote). Opened like
// readFile; a file shorter than `from` (truncated since) is read from its start.
Result<std::string> readFileTail(const std::string& path, size_t limit, off_t from = 0);

// The errors readFile returns besides SysErrors, for callers that tell them apart.
extern const Error ErrNotRegularFile;
extern const Error ErrFileTooLarge;

}  // namespace mlf
