/*
 * Exercises replaceFile and makeDirs on the real file system inside a temporary directory per
 * test. The ReplaceFile fixture clears the creation mask so that expected modes are exact. The
 * tests check that a replacement is a new inode with the requested mode and that a symbolic link
 * at the target is replaced, not written through. They also check that each failure leaves the old
 * content and no stray temporary behind. Failures are forced with a directory at the target, a
 * missing parent, a lowered file-size limit and a tiny tmpfs.
 */
#include "util/write_file.h"

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/process.h"
#include "util/sys_error.h"

namespace mlf {
namespace {

using test::TempDir;

// Uses lstat, so a symbolic link reports its own type; this is how the link test sees that a
// regular file took the link's place.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

// The names in a directory, without "." and "..".
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    // A missing or unreadable directory yields an empty set, which the callers compare against the
    // names they expect.
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    ::closedir(d);
    return names;
}

// Each test runs with an empty creation mask, restored afterwards.
class ReplaceFile : public ::testing::Test {
protected:
    // The mask is process-wide, so the saved value must be put back or later tests would create
    // files with different modes.
    void SetUp() override { savedMask = ::umask(0); }
    void TearDown() override { ::umask(savedMask); }
    mode_t savedMask = 0;
    TempDir tmp;
};

TEST_F(ReplaceFile, NewAndExistingFiles) {
    const std::string path = tmp.sub("doc.yaml");
    ASSERT_TRUE(replaceFile(path, "first\n", 0640).has_value());
    EXPECT_EQ(test::readFile(path), "first\n");
    EXPECT_EQ(modeOf(path), S_IFREG | 0640);

    // An existing file is replaced by a new one with the mode asked for.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_TRUE(replaceFile(path, "second\n", 0640).has_value());
    EXPECT_EQ(test::readFile(path), "second\n");
    EXPECT_EQ(modeOf(path), S_IFREG | 0640);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // Comparing inodes tells a rename over the target apart from rewriting the old file in place,
    // which would have kept the 0666 set above.
    EXPECT_NE(before.st_ino, after.st_ino);

    // Empty content is valid and still produces a regular file with the newly requested mode.
    ASSERT_TRUE(replaceFile(path, "", 0600).has_value());
    EXPECT_EQ(test::readFile(path), "");
    EXPECT_EQ(modeOf(path), S_IFREG | 0600);
    // Only the target remains after three successful replacements, so no temporary file was left
    // beside it.
    EXPECT_EQ(entries(tmp.path()), std::set<std::string>{"doc.yaml"});
}

TEST_F(ReplaceFile, ModeDoesNotDependOnTheMask) {
    ::umask(077);
    const std::string path = tmp.sub("doc.yaml");
    ASSERT_TRUE(replaceFile(path, "x", 0640).has_value());
    EXPECT_EQ(modeOf(path), S_IFREG | 0640);
}

TEST_F(ReplaceFile, LinkAtTheTargetIsReplacedNotFollowed) {
    const std::string victim = tmp.write("victim", "keep me\n", 0600);
    // Tries both a link to an existing file and a dangling link; the old doc.yaml is unlinked
    // first so each round starts from a fresh link.
    for (const std::string& target : {victim, tmp.sub("missing")}) {
        SCOPED_TRACE(target);
        const std::string path = tmp.sub("doc.yaml");
        ::unlink(path.c_str());
        ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        ASSERT_TRUE(replaceFile(path, "new\n", 0640).has_value());
        EXPECT_EQ(modeOf(path), S_IFREG | 0640);
        EXPECT_EQ(test::readFile(path), "new\n");
        // The link's target keeps its content and mode, so nothing was written through the link.
        EXPECT_EQ(test::readFile(victim), "keep me\n");
        EXPECT_EQ(modeOf(victim), S_IFREG | 0600);
    }
    // The dangling target "missing" was never created, and the victim is still there untouched.
    EXPECT_EQ(entries(tmp.path()), (std::set<std::string>{"doc.yaml", "victim"}));
}

TEST_F(ReplaceFile, FailuresLeaveTheOldFileAndNoTemporary) {
    // A directory at the target: everything but the rename succeeds.
    ASSERT_EQ(::mkdir(tmp.sub("dir.yaml").c_str(), 0755), 0);
    auto status = replaceFile(tmp.sub("dir.yaml"), "x", 0640);
    ASSERT_FALSE(status.has_value());
    // The message names the failing step and the path, while errnoOf still recovers the system
    // error code from it.
    EXPECT_EQ(status.error().message(), "rename " + tmp.sub("dir.yaml") + ": is a directory");
    EXPECT_EQ(errnoOf(status.error()), EISDIR);

    // A directory that does not exist: nothing can be created.
    status = replaceFile(tmp.sub("none/doc.yaml"), "x", 0640);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(errnoOf(status.error()), ENOENT);
    // Neither failed attempt left a temporary beside the target or inside the directory that
    // blocked the rename.
    EXPECT_EQ(entries(tmp.path()), std::set<std::string>{"dir.yaml"});
    EXPECT_TRUE(entries(tmp.sub("dir.yaml")).empty());
}

// The kernel refuses writes past the file-size limit (EFBIG): a write that
// fails half-way leaves the old file as it was.
TEST_F(ReplaceFile, WriteFailureHalfWay) {
    const std::string path = tmp.write("doc.yaml", "old content\n", 0640);
    const std::string text(64 * 1024, 'x');

    // SIGXFSZ is ignored so that going over the limit makes write fail with EFBIG instead of
    // killing the test process.
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &saved), 0);
    rlimit savedLimit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &savedLimit), 0);
    rlimit small = savedLimit;
    // A 4096-byte limit lets the 64 KiB write start and then fail part-way through.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit and the handler are restored before any ASSERT, because a failing assertion
    // returns from the test and would leave them set for the tests that follow.
    auto status = replaceFile(path, text, 0640);
    ::setrlimit(RLIMIT_FSIZE, &savedLimit);
    ::sigaction(SIGXFSZ, &saved, nullptr);

    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(errnoOf(status.error()), EFBIG);
    // The error names a hidden sibling whose name starts with ".doc.yaml.", showing that the new
    // text goes to a temporary file and not to the target.
    EXPECT_TRUE(status.error().message().starts_with("write " + tmp.sub(".doc.yaml."))) << status.error().message();
    EXPECT_EQ(test::readFile(path), "old content\n");
    EXPECT_EQ(entries(tmp.path()), std::set<std::string>{"doc.yaml"});
}

// A full file system: a small tmpfs in a mount namespace of this process.
TEST_F(ReplaceFile, FullFileSystem) {
    // A private mount namespace keeps the tmpfs invisible outside this process, and making "/"
    // recursively private stops the mount from propagating back. Without the needed privilege the
    // test is skipped.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "no mount namespace here: " << errnoText(errno);
    }
    const std::string dir = tmp.sub("small");
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << errnoText(errno);
    }
    const std::string path = dir + "/doc.yaml";
    const std::string old(20 * 1024, 'o');
    ASSERT_TRUE(replaceFile(path, old, 0640).has_value());
    // The old 20 KiB still occupies the tmpfs while the temporary is written, so 20 plus 60 KiB
    // exceeds the 64 KiB size.
    auto status = replaceFile(path, std::string(60 * 1024, 'n'), 0640);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(errnoOf(status.error()), ENOSPC) << status.error().message();
    EXPECT_EQ(test::readFile(path), old);
    EXPECT_EQ(entries(dir), std::set<std::string>{"doc.yaml"});
    // With the room back, the next attempt succeeds.
    ASSERT_TRUE(replaceFile(path, std::string(30 * 1024, 'n'), 0640).has_value());
    // Here 20 KiB old plus 30 KiB new fits within 64 KiB, since both exist side by side until the
    // rename.
    EXPECT_EQ(test::readFile(path), std::string(30 * 1024, 'n'));
    ::umount(dir.c_str());
}

// makeDirs creates each missing ancestor with the given mode and leaves an existing directory's
// mode as it was. A plain file in the path is reported as "not a directory", naming that file. The
// mask is saved locally because this test does not use the fixture.
TEST(MakeDirs, CreatesAncestorsAndRefusesFiles) {
    const mode_t savedMask = ::umask(0);
    TempDir tmp;
    ASSERT_TRUE(makeDirs(tmp.sub("a/b/c"), 0750).has_value());
    for (const char* sub : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(tmp.sub(sub)), S_IFDIR | 0750) << sub;
    ASSERT_TRUE(makeDirs(tmp.sub("a/b"), 0700).has_value());
    EXPECT_EQ(modeOf(tmp.sub("a/b")), S_IFDIR | 0750);  // left as it was
    const std::string file = tmp.write("plain", "x");
    auto status = makeDirs(file + "/sub", 0750);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), "mkdir " + file + ": not a directory");
    ::umask(savedMask);
}

}  // namespace
}  // namespace mlf
