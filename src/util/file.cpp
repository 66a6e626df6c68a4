/*
 * Reads regular files whole, or their tail, through openRegular. openRegular opens without
 * blocking and refuses anything that fstat does not call a regular file. Failing system calls
 * become SysErrors. Exceeding the size limit, or not being a regular file, wraps one of the two
 * shared errors below, so callers can find them with is().
 */
#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/fd.h"
#include "util/sys_error.h"

namespace mlf {

// Single objects, so is() matches them by identity through wrapf's added path context.
const Error ErrNotRegularFile("not a regular file");
const Error ErrFileTooLarge("file too large");

namespace {

// Opens a regular file for reading without ever waiting.
Result<Fd> openRegular(const std::string& path, struct stat& st) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return fail(sysError(errno, "open", path));
    if (::fstat(fd.get(), &st) != 0) return fail(sysError(errno, "stat", path));
    // The message reads "<path>: not a regular file".
    if (!S_ISREG(st.st_mode)) return fail(wrapf(ErrNotRegularFile, "{}", path));
    return fd;
}

}  // namespace

Result<std::string> readFile(const std::string& path, size_t limit) {
    struct stat st {};
    Fd fd = TRY(openRegular(path, st));

    std::string out;
    // The reserve is capped at the limit, since st_size may be huge or may have changed.
    out.reserve(static_cast<size_t>(st.st_size) <= limit ? static_cast<size_t>(st.st_size) : limit);
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(sysError(errno, "read", path));
        }
        if (n == 0) return out;
        // The check comes before appending, so the limit is exact: with limit 10 and 8 bytes held,
        // a 4-byte read fails (12 > 10).
        if (out.size() + static_cast<size_t>(n) > limit)
            return fail(wrapf(ErrFileTooLarge, "{}: larger than {} bytes", path, limit));
        out.append(buf, static_cast<size_t>(n));
    }
}

Result<std::string> readFileTail(const std::string& path, size_t limit, off_t from) {
    struct stat st {};
    Fd fd = TRY(openRegular(path, st));
    // A file truncated below `from` is read from its start.
    if (from > st.st_size) from = 0;
    const off_t available = st.st_size - from;
    const size_t size = static_cast<size_t>(available) < limit ? static_cast<size_t>(available) : limit;
    std::string out(size, '\0');
    size_t done = 0;
    while (done < size) {
        // The read starts at st_size - size plus done: with size 100, limit 30 and from 0, it
        // reads bytes 70 to 99. With from 80, size is 20 and it reads bytes 80 to 99.
        const ssize_t n = ::pread(fd.get(), out.data() + done, size - done,
                                  st.st_size - static_cast<off_t>(size) + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(sysError(errno, "read", path));
        }
        if (n == 0) break;  // shortened while we read
        done += static_cast<size_t>(n);
    }
    // Trims the zero fill when the file shrank during the reads.
    out.resize(done);
    return out;
}

}  // namespace mlf
