// The collector executable: where it is and what version it reports.
#pragma once

#include <string>

#include "util/error.h"

namespace mlf::vector {

// "vector binary not found"
extern const Error ErrBinaryNotFound;

// VECTOR_PATH when non-empty and present, else /usr/bin/vector when present,
// else empty.
std::string findVectorBinary();

bool isInstalled();

// Why the collector cannot be started when it is not found: the paths tried,
// VECTOR_PATH, and that the collector is installed on its own.
Error notFoundError();

// The trimmed output of `<vector> --version`.
Result<std::string> getVersion();
// The same for the executable at `path`.
Result<std::string> getVersion(const std::string& path);

}  // namespace mlf::vector
