/*
 * Tests FdOutputStream, a buffered output stream over a file descriptor. Output reaches the
 * descriptor whole and in order across many buffer flushes. A failed write shows only at flush:
 * the stream turns bad, writeError keeps the errno of the first failure, and later output is
 * dropped.
 */
#include "util/fd_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace mlf {
namespace {

TEST(FdOutputStream, WritesEverythingInOrder) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::string want;
    for (int i = 0; i < 20000; ++i) want += std::to_string(i) + "\n";  // beyond one buffer
    std::string got;
    // The reader drains the pipe while the stream writes; the roughly 100 KB of output would
    // otherwise fill the pipe and block the writer.
    std::thread reader([&] {
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    });
    {
        FdOutputStream out(fds[1]);
        for (int i = 0; i < 20000; ++i) out << i << '\n';
        out.flush();
        EXPECT_TRUE(out.good());
        EXPECT_EQ(out.writeError(), 0);
    }
    // Closing the write end gives the reader end of file, so join can return.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_EQ(got, want);
}

TEST(FdOutputStream, KeepsTheReasonOfTheFirstFailedWrite) {
    const struct {
        const char* name;
        int fd;
        int want;
    } cases[] = {
        {"a full device", open("/dev/full", O_WRONLY | O_CLOEXEC), ENOSPC},
        {"a descriptor that is not open", 1000, EBADF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FdOutputStream out(c.fd);
        out << "some text";
        EXPECT_TRUE(out.good());  // still in the buffer
        out.flush();
        EXPECT_FALSE(out.good());
        EXPECT_EQ(out.writeError(), c.want);
        // A later flush after the failure must not replace the first errno with a new one.
        out << "more" << std::flush;  // dropped; the first reason stays
        EXPECT_EQ(out.writeError(), c.want);
        if (c.fd != 1000) close(c.fd);
    }
}

}  // namespace
}  // namespace mlf
