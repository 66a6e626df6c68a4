/*
 * Lexical path helpers plus two that consult the system. cleanPath is the normalizer that joinPath
 * and dirName pass their results through. absolutePath asks getcwd for the base of a relative
 * path, and findExecutable walks a PATH-style list, testing each candidate with stat and
 * faccessat. None of them resolves symbolic links, and only absolutePath can fail.
 */
#include "util/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "util/sys_error.h"

namespace mlf {

// Splits on '/' and keeps each element that is neither empty nor ".". For example "a//./b/../c/"
// becomes "a/b/../c", "/../x" becomes "/x", and "/" stays "/" because the root prefix leaves out
// non-empty.
std::string cleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view elem = path.substr(i, j - i);
        i = j + 1;
        if (elem.empty() || elem == ".") continue;
        // "/.." is "/" itself.
        if (elem == ".." && rooted && parts.empty()) continue;
        parts.push_back(elem);
    }
    std::string out = rooted ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += '/';
        out += parts[k];
    }
    if (out.empty()) return ".";
    return out;
}

// An absolute b does not replace a: "/a" and "/b" give "/a/b".
std::string joinPath(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) return "";
    if (a.empty()) return cleanPath(b);
    if (b.empty()) return cleanPath(a);
    std::string joined(a);
    joined += '/';
    joined += b;
    return cleanPath(joined);
}

std::string dirName(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    // Keeping the slash makes "/x" yield "/" rather than ".".
    return cleanPath(path.substr(0, slash + 1));
}

Result<std::string> absolutePath(std::string_view path) {
    if (path.starts_with('/')) return std::string(path);
    std::string dir(256, '\0');
    // The buffer starts at 256 bytes and doubles on ERANGE; any other errno is returned as the
    // failure.
    while (::getcwd(dir.data(), dir.size()) == nullptr) {
        if (errno != ERANGE) return fail(sysError(errno, "getcwd"));
        dir.resize(dir.size() * 2);
    }
    dir.resize(dir.find('\0'));
    // getcwd names a reachable directory with a leading "/"; anything else
    // (Linux marks an unreachable one with "(unreachable)") is no base.
    if (!dir.starts_with('/')) return fail(sysError(ENOENT, "getcwd"));
    if (!dir.ends_with('/')) dir += '/';
    return dir.append(path);
}

}  // namespace mlf

namespace mlf {

std::string findExecutable(std::string_view name, std::string_view searchPath) {
    // The "<=" bound lets a trailing ':' or an empty searchPath yield one last empty element,
    // which becomes "."; "/bin::/usr/bin" tries /bin, . and /usr/bin in turn.
    for (size_t start = 0; start <= searchPath.size();) {
        size_t end = searchPath.find(':', start);
        if (end == std::string_view::npos) end = searchPath.size();
        const std::string_view dir = searchPath.substr(start, end - start);
        const std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + std::string(name);
        struct stat st {};
        // stat follows symbolic links, so a link to a regular file qualifies; AT_EACCESS checks
        // execute permission against the effective user and group IDs.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

}  // namespace mlf
