#include "util/disk_space.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "util/file.h"
#include "util/sys_error.h"

namespace mlf {
namespace {

// A mount table of thousands of entries stays well below this.
constexpr size_t MaxMountInfoBytes = size_t{16} * 1024 * 1024;

// The fields of a mount table line, separated by single spaces.
std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> out;
    for (size_t start = 0; start <= line.size();) {
        size_t end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        out.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The kernel writes space, tab, line break and backslash in paths as \ooo.
std::string unescaped(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        auto octal = [&](size_t k) { return field[k] >= '0' && field[k] <= '7'; };
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out.push_back(
                static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// Whether `dir` is `path` or one of its ancestors.
bool holds(std::string_view dir, std::string_view path) {
    if (dir == "/") return path.starts_with('/');
    return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

// The nearest of path and its ancestors that exists, resolved.
Result<std::string> existingAncestor(std::string path) {
    while (true) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) != nullptr) return std::string(resolved);
        const int err = errno;
        if (err != ENOENT && err != ENOTDIR) return fail(sysError(err, "realpath", path));
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) {
            path = ".";
        } else if (slash == 0) {
            if (path == "/") return fail(sysError(err, "realpath", path));
            path = "/";
        } else {
            path.resize(slash);
        }
    }
}

}  // namespace

std::string mountPointIn(std::string_view mountInfo, std::string_view realPath) {
    std::string best = "/";
    for (size_t start = 0; start < mountInfo.size();) {
        size_t end = mountInfo.find('\n', start);
        if (end == std::string_view::npos) end = mountInfo.size();
        const std::vector<std::string_view> fields = fieldsOf(mountInfo.substr(start, end - start));
        start = end + 1;
        // id, parent id, major:minor, root, mount point, ...
        if (fields.size() < 5) continue;
        std::string point = unescaped(fields[4]);
        if (point.size() >= best.size() && holds(point, realPath)) best = std::move(point);
    }
    return best;
}

Result<DiskSpace> diskSpaceOf(const std::string& path) {
    const std::string existing = TRY(existingAncestor(path));
    struct statvfs st {};
    if (::statvfs(existing.c_str(), &st) != 0) return fail(sysError(errno, "statvfs", existing));
    DiskSpace space;
    space.totalBytes = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    space.freeBytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    auto table = readFile("/proc/self/mountinfo", MaxMountInfoBytes);
    // Without the table the mount point is not known; the sizes still are.
    space.mountPoint = table ? mountPointIn(*table, existing) : existing;
    return space;
}

}  // namespace mlf
