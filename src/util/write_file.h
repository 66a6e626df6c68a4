// Writing files that others read while we replace them.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "util/error.h"

namespace mlf {

// Creates the directory and its missing ancestors with `mode` (before the
// process's file-creation mask); existing directories are left as they are.
Status makeDirs(const std::string& dir, mode_t mode);

// Puts `text` at `path` whole, or changes nothing. The text goes to a new
// file beside the target (created with O_EXCL and exactly `mode`, so it is
// never readable by more than the finished file), is flushed to the disk and
// then renamed over the target, and the directory is flushed so that the
// rename survives a crash. A symbolic link at `path` is replaced, never
// followed. When a step fails, the target keeps its old content and the new
// file is removed. Failures are SysErrors naming the step.
Status replaceFile(const std::string& path, std::string_view text, mode_t mode);

}  // namespace mlf
