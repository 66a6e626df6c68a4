#include "config/access.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <unordered_set>

#include "config/errors.h"
#include "config/models.h"
#include "util/fd.h"
#include "util/glob.h"
#include "util/paths.h"
#include "util/sys_error.h"

namespace mlf {
namespace {

bool refused(int err) { return err == EACCES || err == EPERM; }

bool hasPatternChar(std::string_view path) { return path.find_first_of("*?[") != std::string_view::npos; }

// Whether every match of the pattern is a directory: it ends in "/", "/." or
// "/..", or is "." or ".." itself.
bool onlyDirectories(std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return last.empty() || last == "." || last == "..";
}

}  // namespace

std::string concreteDir(std::string_view pattern) {
    std::string dir = dirName(pattern);
    while (dir != "." && dir != "/" && hasPatternChar(dir)) dir = dirName(dir);
    return dir;
}

Status checkFileSourceAccess(std::string_view path) {
    // The collector reads files; a pattern of directories would watch nothing.
    if (onlyDirectories(path)) return fail(makeError("input path can only match directories, not files: {}", path));
    const std::string dir = concreteDir(path);

    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
        int err = errno;
        if (err == ENOENT) return fail(makeError("input path directory does not exist: {}", dir));
        if (refused(err)) return fail(makeError("insufficient permissions to access input path directory: {}", dir));
        return fail(wrapf(sysError(err, "stat", dir), "failed to access input path directory {}", dir));
    }
    if (!S_ISDIR(st.st_mode)) return fail(makeError("input path parent is not a directory: {}", dir));

    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        int err = errno;
        if (refused(err)) return fail(makeError("insufficient permissions to read input path directory: {}", dir));
        return fail(wrapf(sysError(err, "open", dir), "failed to open input path directory {}", dir));
    }
    DIR* stream = ::fdopendir(fd.get());
    if (stream == nullptr) {
        int err = errno;
        return fail(wrapf(sysError(err, "open", dir), "failed to open input path directory {}", dir));
    }
    fd.release();  // the stream owns the descriptor now
    const DirStream handle(stream);

    // One entry is enough to know the directory can be listed; an empty
    // directory or another failure is left to the pattern walk.
    errno = 0;
    if (::readdir(handle.get()) == nullptr && refused(errno)) {
        return fail(makeError("insufficient permissions to list input path directory: {}", dir));
    }

    auto matches = glob(path);
    if (!matches) return fail(makeError("invalid glob pattern: {}", path));

    const bool literal = !hasPatternChar(path);
    for (const std::string& match : *matches) {
        // Non-blocking, so that a matched FIFO without a writer cannot hang
        // the check; nothing is read.
        const Fd file(::open(match.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!file) {
            int err = errno;
            if (refused(err)) return fail(makeError("insufficient permissions to read file: {}", match));
            return fail(wrapf(sysError(err, "open", match), "failed to open file {}", match));
        }
        // A directory named outright is a mistake for the files in it; one
        // that a pattern happens to match is left to the collector.
        struct stat matched {};
        if (literal && ::fstat(file.get(), &matched) == 0 && S_ISDIR(matched.st_mode)) {
            return fail(
                makeError("input path is a directory, not a pattern of files: {} (such as {}/*.log)", path, path));
        }
    }
    return {};
}

Status Config::checkAccess() const {
    // A pattern that several forwarders share is checked once.
    std::unordered_set<std::string_view> readable;
    // The map keeps the names in ascending byte order.
    for (const auto& [name, forwarder] : forwarders) {
        if (!forwarder || forwarder->input.type != "file" || readable.contains(forwarder->input.path)) continue;
        if (auto checked = checkFileSourceAccess(forwarder->input.path); !checked) {
            return fail(forwarderValidationError(name, checked.error()));
        }
        readable.insert(forwarder->input.path);
    }
    return {};
}

}  // namespace mlf
