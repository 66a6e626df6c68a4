// How large the file system holding a path is, and how much of it is free.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace mlf {

struct DiskSpace {
    std::string mountPoint;   // where the file system is mounted
    uint64_t totalBytes = 0;  // its capacity
    uint64_t freeBytes = 0;   // what an unprivileged writer may still use
};

// The file system holding `path`, or, while the path does not exist yet, its
// nearest existing ancestor (the file system a directory created there would
// be on). Relative paths are taken from the working directory.
Result<DiskSpace> diskSpaceOf(const std::string& path);

// The mount point, of the entries of a mount table in the form of
// /proc/self/mountinfo, that holds the resolved path `realPath`: the longest
// one that is `realPath` or one of its ancestors; "/" when none is.
std::string mountPointIn(std::string_view mountInfo, std::string_view realPath);

}  // namespace mlf
