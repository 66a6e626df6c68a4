/*
 * Tests the disk-space helpers. mountPointIn reads a mount table text, takes the mount point from
 * the fifth field of each line, and decodes octal escapes such as \040. It returns the longest
 * mount point that covers the path on whole path elements, skips malformed lines, and falls back
 * to "/". diskSpaceOf reports statvfs figures for a path, even one that does not exist yet or that
 * runs through a file, by counting the directory it would be created in.
 */
#include "util/disk_space.h"

#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include "support/process.h"

namespace mlf {
namespace {

TEST(DiskSpace, MountPointOfAPath) {
    const std::string table =
        "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "22 21 0:20 / /proc rw,nosuid - proc proc rw\n"
        "30 21 8:2 / /var/lib rw - ext4 /dev/sda2 rw\n"
        "31 30 0:41 / /var/lib/data rw - tmpfs tmpfs rw,size=1024k\n"
        "32 21 0:42 / /srv/my\\040disk rw - tmpfs tmpfs rw\n"
        "33 21 0:43 / /var/lib/data rw - tmpfs tmpfs rw,size=2048k\n"
        "malformed line\n";
    // "/var/lib/data" is listed twice and both entries give the same answer. "/var/library" shares
    // text with "/var/lib" but not a whole element, so it falls to "/".
    const std::pair<const char*, const char*> cases[] = {
        {"/var/lib/mlf/data", "/var/lib"},
        {"/var/lib", "/var/lib"},
        {"/var/lib/data", "/var/lib/data"},
        {"/var/lib/data/x", "/var/lib/data"},
        {"/var/lib/database", "/var/lib"},  // a mount point is a whole element
        {"/var/library", "/"},
        {"/srv/my disk/x", "/srv/my disk"},
        {"/proc/self", "/proc"},
        {"/home", "/"},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(mountPointIn(table, path), want) << path;
    // An empty table still yields "/".
    EXPECT_EQ(mountPointIn("", "/var"), "/");
}

TEST(DiskSpace, PathNotYetCreatedCountsItsParent) {
    test::TempDir dir;
    struct statvfs st {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &st), 0);
    for (const std::string& path : {dir.path(), dir.sub("data"), dir.sub("data/deeper/still/")}) {
        auto space = diskSpaceOf(path);
        ASSERT_TRUE(space.has_value()) << path << ": " << space.error().message();
        // The path and its uncreated descendants report the same filesystem as the temp directory:
        // f_blocks × f_frsize bytes.
        EXPECT_EQ(space->totalBytes, static_cast<uint64_t>(st.f_blocks) * st.f_frsize) << path;
        EXPECT_GT(space->totalBytes, 0u);
        EXPECT_LE(space->freeBytes, space->totalBytes);
        EXPECT_TRUE(dir.path().starts_with(space->mountPoint)) << space->mountPoint;
    }
    // A file where a directory would have to be created: its directory counts.
    dir.write("file", "x");
    auto under = diskSpaceOf(dir.sub("file/data"));
    ASSERT_TRUE(under.has_value()) << under.error().message();
    EXPECT_EQ(under->totalBytes, static_cast<uint64_t>(st.f_blocks) * st.f_frsize);
}

}  // namespace
}  // namespace mlf
