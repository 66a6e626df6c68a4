/*
 * Tests disk-buffer accounting. diskBuffersOf sums each forwarder's buffer_size, using
 * default_source_buffer_size when it is unset. checkBuffersFit refuses a total above the file
 * system's capacity with a ConfigError. freeSpaceWarning warns about a total above the free space.
 * The messages give bytes with a one-decimal GB figure and name the largest buffers.
 */
#include "config/disk_buffers.h"

#include <gtest/gtest.h>

#include <limits>

#include "util/error.h"

namespace mlf {
namespace {

// An empty bufferSize means the forwarder takes the default size.
Forwarder fileForwarder(std::string bufferSize = {}) {
    Forwarder f;
    f.input.type = "file";
    f.input.path = "/var/log/*.log";
    f.output = httpOutput("https://example.test/in");
    f.output.bufferSize = std::move(bufferSize);
    return f;
}

TEST(DiskBuffers, SumOfEachForwardersBuffer) {
    Config cfg;
    cfg.defaultSourceBufferSize = "3GB";
    // "a" takes the default 3GB, and "empty" is skipped. 3000000000 + 500000000 = 3500000000, so
    // GB and MB are decimal units, and the list comes out in name order.
    cfg.forwarders = {{"b", fileForwarder("500MB")}, {"a", fileForwarder()}, {"empty", std::nullopt}};
    const DiskBufferUse use = diskBuffersOf(cfg);
    EXPECT_EQ(use.totalBytes, 3500000000u);
    EXPECT_EQ(use.forwarders, (std::vector<std::pair<std::string, uint64_t>>{{"a", 3000000000}, {"b", 500000000}}));

    // Sizes as large as the collector takes do not wrap around.
    cfg.forwarders = {{"a", fileForwarder("7EiB")}, {"b", fileForwarder("7EiB")}, {"c", fileForwarder("7EiB")}};
    EXPECT_EQ(diskBuffersOf(cfg).totalBytes, std::numeric_limits<uint64_t>::max());
}

TEST(DiskBuffers, AgainstTheFileSystem) {
    // The fields are the mount point, the capacity (10e9) and the free bytes (4e9).
    const DiskSpace space{"/var/lib", 10000000000, 4000000000};
    struct Case {
        const char* name;
        uint64_t total;
        bool fits;
        bool warns;
    };
    // A total equal to the free space does not warn. A total equal to the capacity still fits but
    // warns. A total above the capacity is refused, and then no separate warning is given.
    const Case cases[] = {
        {"well within the free space", 1000000000, true, false}, {"exactly the free space", 4000000000, true, false},
        {"beyond the free space", 4000000001, true, true},       {"exactly the capacity", 10000000000, true, true},
        {"beyond the capacity", 10000000001, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DiskBufferUse use{c.total, {{"app", c.total}}};
        const Status fit = checkBuffersFit(use, space, "/var/lib/mlf/data");
        EXPECT_EQ(fit.has_value(), c.fits);
        if (!fit) {
            EXPECT_NE(find<ConfigError>(fit.error()), nullptr) << "exits as a configuration error";
        }
        EXPECT_EQ(freeSpaceWarning(use, space).has_value(), c.warns);
    }
}

TEST(DiskBuffers, MessagesNameTheNumbersAndTheForwarders) {
    const DiskSpace space{"/srv/data disk", 2000000000, 1500000000};
    // "big" is listed before "small", so the buffers are ordered by size, largest first.
    DiskBufferUse use{3000000000, {{"small", 1000000000}, {"big", 2000000000}}};
    const Status fit = checkBuffersFit(use, space, "/srv/data disk/mlf");
    ASSERT_FALSE(fit);
    EXPECT_EQ(fit.error().message(),
              "the disk buffers add up to 3000000000 bytes (3.0 GB), more than the 2000000000 bytes (2.0 GB) of the "
              "file system mounted at /srv/data disk that holds the data directory /srv/data disk/mlf; the collector "
              "refuses to start with them (make buffer_size or default_source_buffer_size smaller); the buffers: "
              "\"big\" 2000000000, \"small\" 1000000000");

    // 1.6e9 exceeds the 1.5e9 free bytes but fits in the 2e9 capacity, so only a warning results.
    use = {1600000000, {{"app", 1600000000}}};
    EXPECT_EQ(freeSpaceWarning(use, space).value_or(""),
              "the disk buffers add up to 1600000000 bytes (1.6 GB), more than the 1500000000 bytes (1.5 GB) free on "
              "the file system mounted at /srv/data disk: during a long outage they may fill it");

    // Many forwarders: the ten largest are named, the rest counted.
    use = {};
    // Sizes 1e9+i make f11 the largest. The ten named are f11 down to f2, and f1 and f0 become
    // "and 2 more".
    for (int i = 0; i < 12; ++i) {
        use.forwarders.emplace_back("f" + std::to_string(i), 1000000000 + i);
        use.totalBytes += 1000000000 + i;
    }
    const Status many = checkBuffersFit(use, space, "/srv/data disk/mlf");
    ASSERT_FALSE(many);
    const std::string message = many.error().message();
    EXPECT_NE(message.find("the buffers: \"f11\" 1000000011, \"f10\" 1000000010, "), std::string::npos) << message;
    EXPECT_TRUE(message.ends_with("\"f2\" 1000000002 and 2 more")) << message;
    EXPECT_EQ(message.find("\"f1\" "), std::string::npos) << message;
}

}  // namespace
}  // namespace mlf
