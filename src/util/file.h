// Reading whole files that somebody else may have put in our way.
#pragma once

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

// The errors readFile returns besides SysErrors, for callers that tell them apart.
extern const Error ErrNotRegularFile;
extern const Error ErrFileTooLarge;

}  // namespace mlf
