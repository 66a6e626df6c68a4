#include "util/write_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include <fmt/format.h>

#include "util/fd.h"
#include "util/paths.h"
#include "util/sys_error.h"

namespace mlf {
namespace {

// Attempts at a fresh name before giving up; a clash needs another writer
// picking the same 64 random bits.
constexpr int TempNameAttempts = 16;

uint64_t randomBits() {
    uint64_t value = 0;
    // GRND_NONBLOCK: a file name does not need to wait for the entropy pool.
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value) {
        value = static_cast<uint64_t>(::getpid()) << 32 ^ static_cast<uint64_t>(::time(nullptr));
    }
    return value;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates a new file beside `path` that nobody else has open. O_EXCL with
// O_NOFOLLOW refuses any entry already there, a link included, so the name
// cannot be planted in advance.
Result<Fd> createTemp(const std::string& path, mode_t mode, std::string& tempPath) {
    const std::string prefix = joinPath(dirName(path), "." + baseName(path) + ".");
    for (int attempt = 0; attempt < TempNameAttempts; ++attempt) {
        tempPath = fmt::format("{}{:016x}", prefix, randomBits());
        Fd fd(::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd) return fd;
        if (errno != EEXIST) return fail(sysError(errno, "open", tempPath));
    }
    return fail(sysError(EEXIST, "open", tempPath));
}

Status writeAll(int fd, std::string_view text, const std::string& path) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(sysError(errno, "write", path));
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// Everything up to the rename, on the new file.
Status fillTemp(Fd fd, const std::string& tempPath, std::string_view text, mode_t mode) {
    // The creation mask may have taken bits away; the file gets exactly
    // `mode`, which is never more than open() was given.
    if (::fchmod(fd.get(), mode) != 0) return fail(sysError(errno, "chmod", tempPath));
    TRY(writeAll(fd.get(), text, tempPath));
    // Without this, a crash after the rename can leave an empty or partial
    // file under the target's name.
    if (::fsync(fd.get()) != 0) return fail(sysError(errno, "fsync", tempPath));
    // A network file system may report a failed write only at close.
    if (::close(fd.release()) != 0) return fail(sysError(errno, "close", tempPath));
    return {};
}

// Makes the rename itself durable.
Status syncDir(const std::string& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fail(sysError(errno, "open", dir));
    // Some file systems cannot sync a directory; their rename is as
    // durable as it gets.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return fail(sysError(errno, "fsync", dir));
    return {};
}

}  // namespace

Status makeDirs(const std::string& dir, mode_t mode) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(sysError(ENOTDIR, "mkdir", dir));
    }
    const std::string parent = dirName(dir);
    if (parent != dir && parent != "." && parent != "/") TRY(makeDirs(parent, mode));
    if (::mkdir(dir.c_str(), mode) != 0) {
        const int err = errno;
        // Another process may have made it in the meantime.
        if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return fail(sysError(err, "mkdir", dir));
    }
    return {};
}

Status replaceFile(const std::string& path, std::string_view text, mode_t mode) {
    std::string tempPath;
    Fd fd = TRY(createTemp(path, mode, tempPath));
    Status status = fillTemp(std::move(fd), tempPath, text, mode);
    // rename() replaces the directory entry itself: a link at `path` is
    // replaced, and its target is not touched.
    if (status && ::rename(tempPath.c_str(), path.c_str()) != 0) status = fail(sysError(errno, "rename", path));
    if (!status) {
        ::unlink(tempPath.c_str());
        return status;
    }
    return syncDir(dirName(path));
}

}  // namespace mlf
