/*
 * Tests readFile and readFileTail. readFile follows links, refuses anything that is not a regular
 * file, and fails once the content exceeds the limit, even when the kernel reports a size of 0.
 * FIFOs are refused whether or not a writer holds them. Failures carry a fixed error kind, or the
 * errno of the failing system call. readFileTail returns at most the last limit bytes after an
 * offset, and reads from the start when the offset lies past the end.
 */
#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include <gtest/gtest.h>

#include "support/process.h"
#include "util/fd.h"
#include "util/sys_error.h"

namespace mlf {
namespace {

using test::TempDir;

TEST(ReadFileTest, Table) {
    TempDir dir;
    const std::string text = "line one\nline two\n";
    dir.write("plain", text);
    dir.write("empty", "");
    ASSERT_EQ(mkdir(dir.sub("folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink("plain", dir.sub("to-plain").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.sub("zero.yaml").c_str()), 0);
    ASSERT_EQ(symlink("missing", dir.sub("dangling").c_str()), 0);
    // readFile must refuse a FIFO that has no writer without waiting for one, or this case would
    // hang.
    ASSERT_EQ(mkfifo(dir.sub("fifo.yaml").c_str(), 0644), 0);

    struct Case {
        const char* name;
        std::string path;
        size_t limit;
        std::string content;  // on success
        // The kind is matched with is(), which compares error identity rather than message text.
        const Error* kind;    // the fixed error in the chain, or nullptr
        int err;              // the errno of a system call failure, or 0
        std::string message;  // empty: success
    };
    const Case cases[] = {
        {"regular file", dir.sub("plain"), 1024, text, nullptr, 0, ""},
        {"exactly at the limit", dir.sub("plain"), text.size(), text, nullptr, 0, ""},
        {"empty file, no room at all", dir.sub("empty"), 0, "", nullptr, 0, ""},
        {"a link to a regular file", dir.sub("to-plain"), 1024, text, nullptr, 0, ""},
        {"one byte over the limit", dir.sub("plain"), text.size() - 1, "", &ErrFileTooLarge, 0,
         dir.sub("plain") + ": larger than 17 bytes: file too large"},
        {"a link to /dev/zero", dir.sub("zero.yaml"), 1024, "", &ErrNotRegularFile, 0,
         dir.sub("zero.yaml") + ": not a regular file"},
        {"/dev/zero itself", "/dev/zero", 1024, "", &ErrNotRegularFile, 0, "/dev/zero: not a regular file"},
        {"a FIFO without writer", dir.sub("fifo.yaml"), 1024, "", &ErrNotRegularFile, 0,
         dir.sub("fifo.yaml") + ": not a regular file"},
        {"a directory", dir.sub("folder"), 1024, "", &ErrNotRegularFile, 0, dir.sub("folder") + ": not a regular file"},
        {"missing", dir.sub("none"), 1024, "", nullptr, ENOENT,
         "open " + dir.sub("none") + ": no such file or directory"},
        {"dangling link", dir.sub("dangling"), 1024, "", nullptr, ENOENT,
         "open " + dir.sub("dangling") + ": no such file or directory"},
        {"a path through a file", dir.sub("plain/x"), 1024, "", nullptr, ENOTDIR,
         "open " + dir.sub("plain/x") + ": not a directory"},
        // The kernel reports a size of 0 for these: the limit holds all the same.
        {"a file whose size the kernel does not know, over the limit", "/proc/self/maps", 10, "", &ErrFileTooLarge, 0,
         "/proc/self/maps: larger than 10 bytes: file too large"},
    };
    for (const auto& c : cases) {
        auto got = readFile(c.path, c.limit);
        if (c.message.empty()) {
            ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
            EXPECT_EQ(*got, c.content) << c.name;
            continue;
        }
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error().message(), c.message) << c.name;
        if (c.kind != nullptr) {
            EXPECT_TRUE(is(got.error(), *c.kind)) << c.name;
        }
        // errnoOf must be 0 for the kind-only failures, since those come from a check and not from
        // a system call.
        EXPECT_EQ(errnoOf(got.error()), c.err) << c.name;
    }
}

// The size the kernel reports is only a hint: a file that reports none is
// still read whole.
TEST(ReadFileTest, ReadsFilesThatReportNoSize) {
    auto status = readFile("/proc/self/status", 1 << 20);
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_TRUE(status->starts_with("Name:")) << *status;
    EXPECT_NE(status->find("\nPid:"), std::string::npos);
}

// A FIFO that a writer holds open and has filled is refused as well, and the
// reader takes nothing out of it.
TEST(ReadFileTest, FifoWithWriterIsNotRead) {
    TempDir dir;
    const std::string fifo = dir.sub("f.yaml");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // O_RDWR opens a FIFO on Linux without waiting for the other end.
    Fd held(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(held) << errnoText(errno);
    ASSERT_EQ(::write(held.get(), "forwarders: {}\n", 15), 15);

    auto got = readFile(fifo, 1024);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(is(got.error(), ErrNotRegularFile));

    char buf[32];
    // All 15 bytes are still there, which proves readFile consumed nothing before refusing.
    EXPECT_EQ(::read(held.get(), buf, sizeof buf), 15);
}

TEST(ReadFileTailTest, Table) {
    TempDir dir;
    dir.write("log", "0123456789");
    ASSERT_EQ(mkfifo(dir.sub("fifo").c_str(), 0644), 0);
    struct Case {
        const char* name;
        std::string path;
        size_t limit;
        off_t from;
        std::string want;     // on success
        std::string message;  // empty: success
    };
    // The tail is taken after the offset: from offset 3 the remaining text is "3456789", and a
    // limit of 2 leaves "89".
    const Case cases[] = {
        {"all of a short file", dir.sub("log"), 100, 0, "0123456789", ""},
        {"only the end within the limit", dir.sub("log"), 4, 0, "6789", ""},
        {"nothing before the offset", dir.sub("log"), 100, 7, "789", ""},
        {"the limit within what follows the offset", dir.sub("log"), 2, 3, "89", ""},
        {"offset at the end: nothing", dir.sub("log"), 100, 10, "", ""},
        // Truncated since the offset was taken (rotated in place): read from the start.
        {"offset past the end", dir.sub("log"), 100, 50, "0123456789", ""},
        {"no room", dir.sub("log"), 0, 0, "", ""},
        {"a FIFO is refused", dir.sub("fifo"), 100, 0, "", dir.sub("fifo") + ": not a regular file"},
        {"missing", dir.sub("none"), 100, 0, "", "open " + dir.sub("none") + ": no such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = readFileTail(c.path, c.limit, c.from);
        if (c.message.empty()) {
            ASSERT_TRUE(got.has_value()) << got.error().message();
            EXPECT_EQ(*got, c.want);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().message(), c.message);
        }
    }
}

}  // namespace
}  // namespace mlf
