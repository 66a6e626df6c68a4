#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/fd.h"
#include "util/sys_error.h"

namespace mlf {

const Error ErrNotRegularFile("not a regular file");
const Error ErrFileTooLarge("file too large");

Result<std::string> readFile(const std::string& path, size_t limit) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return fail(sysError(errno, "open", path));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(sysError(errno, "stat", path));
    if (!S_ISREG(st.st_mode)) return fail(wrapf(ErrNotRegularFile, "{}", path));

    std::string out;
    out.reserve(static_cast<size_t>(st.st_size) <= limit ? static_cast<size_t>(st.st_size) : limit);
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(sysError(errno, "read", path));
        }
        if (n == 0) return out;
        if (out.size() + static_cast<size_t>(n) > limit)
            return fail(wrapf(ErrFileTooLarge, "{}: larger than {} bytes", path, limit));
        out.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace mlf
