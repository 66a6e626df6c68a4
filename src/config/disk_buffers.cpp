/*
 * Adds up each forwarder's disk buffer size and weighs the sum against the file system that holds
 * it. diskBuffersOf builds the DiskBufferUse. checkBuffersFit turns a sum above the capacity into
 * a configuration error. freeSpaceWarning reports a sum that fits the capacity but not the free
 * space. The two never fire together, because a sum above the capacity gives the error and no
 * warning.
 */
#include "config/disk_buffers.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "util/bytesize.h"
#include "util/quote.h"

namespace mlf {
namespace {

// A message names this many forwarders at most, the largest buffers first.
constexpr size_t NamedForwarders = 10;

std::string sizeText(uint64_t bytes) { return fmt::format("{} bytes ({})", bytes, approximateByteSize(bytes)); }

// "\"a\" 3000000000, \"b\" 500000000 and 3 more", largest first.
std::string forwarderList(const DiskBufferUse& use) {
    std::vector<const std::pair<std::string, uint64_t>*> order;
    for (const auto& entry : use.forwarders) order.push_back(&entry);
    // The stable sort keeps forwarders of equal size in their order in use.forwarders.
    std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->second > b->second; });
    std::string out;
    for (size_t i = 0; i < order.size() && i < NamedForwarders; ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("{} {}", quote(order[i]->first), order[i]->second);
    }
    // With 13 forwarders, the ten largest are named, followed by " and 3 more".
    if (order.size() > NamedForwarders) out += fmt::format(" and {} more", order.size() - NamedForwarders);
    return out;
}

}  // namespace

DiskBufferUse diskBuffersOf(const Config& cfg) {
    DiskBufferUse use;
    for (const auto& [name, fwd] : cfg.forwarders) {
        // Forwarder entries without a record add nothing and are not listed.
        if (!fwd) continue;
        // The forwarder's own buffer_size wins, and only an empty one falls back to the
        // configuration's default.
        const std::string& text = fwd->output.bufferSize.empty() ? cfg.defaultSourceBufferSize : fwd->output.bufferSize;
        const uint64_t bytes = parseByteSize(text).value_or(0);
        use.forwarders.emplace_back(name, bytes);
        // The addition saturates instead of wrapping: a total of max-5 plus 10 stays at max, so an
        // overflowing sum still exceeds any capacity.
        use.totalBytes = bytes > std::numeric_limits<uint64_t>::max() - use.totalBytes
                             ? std::numeric_limits<uint64_t>::max()
                             : use.totalBytes + bytes;
    }
    return use;
}

Status checkBuffersFit(const DiskBufferUse& use, const DiskSpace& space, const std::string& dataDir) {
    // A sum exactly equal to the capacity passes.
    if (use.totalBytes <= space.totalBytes) return {};
    return fail(configError(makeError(
        "the disk buffers add up to {}, more than the {} of the file system mounted at {} that holds the data "
        "directory {}; the collector refuses to start with them (make buffer_size or default_source_buffer_size "
        "smaller); the buffers: {}",
        sizeText(use.totalBytes), sizeText(space.totalBytes), printable(space.mountPoint), printable(dataDir),
        forwarderList(use))));
}

std::optional<std::string> freeSpaceWarning(const DiskBufferUse& use, const DiskSpace& space) {
    // A sum at or below the free space gives no warning, and so does one above the capacity, which
    // checkBuffersFit has already refused.
    if (use.totalBytes <= space.freeBytes || use.totalBytes > space.totalBytes) return std::nullopt;
    return fmt::format(
        "the disk buffers add up to {}, more than the {} free on the file system mounted at {}: during a long "
        "outage they may fill it",
        sizeText(use.totalBytes), sizeText(space.freeBytes), printable(space.mountPoint));
}

}  // namespace mlf
