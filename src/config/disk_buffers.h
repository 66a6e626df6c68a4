// The disk buffers of a configuration against the file system that holds
// them: the collector refuses to start, and to reload, with buffers that add
// up to more than that file system's capacity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/models.h"
#include "util/disk_space.h"
#include "util/error.h"

namespace mlf {

struct DiskBufferUse {
    uint64_t totalBytes = 0;  // the sum, saturated at the largest value
    // Each forwarder's buffer, by name in byte order.
    std::vector<std::pair<std::string, uint64_t>> forwarders;
};

// The disk buffers of a validated configuration (a size that does not parse
// counts as nothing: validation has refused it).
DiskBufferUse diskBuffersOf(const Config& cfg);

// A configuration error when the buffers do not fit the file system at all,
// naming the sum, the capacity, the mount point and the forwarders.
Status checkBuffersFit(const DiskBufferUse& use, const DiskSpace& space, const std::string& dataDir);

// The warning when the buffers fit the file system but not its free space
// (an outage may then fill the disk); nullopt otherwise.
std::optional<std::string> freeSpaceWarning(const DiskBufferUse& use, const DiskSpace& space);

}  // namespace mlf
