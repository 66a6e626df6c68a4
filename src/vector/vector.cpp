#include "vector/vector.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "process/child.h"
#include "util/quote.h"
#include "util/sys_error.h"

extern char** environ;

namespace mlf::vector {

const Error ErrBinaryNotFound("vector binary not found");

namespace {

constexpr const char* DefaultVectorPath = "/usr/bin/vector";

bool exists(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

std::string trimSpace(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    size_t begin = text.find_first_not_of(space);
    if (begin == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(space);
    return std::string(text.substr(begin, end - begin + 1));
}

// Runs `path --version` and collects its standard output.
Result<std::string> runVersion(const std::string& path) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(sysError(errno, "pipe"));
    process::Command cmd;
    cmd.Path = path;
    cmd.Args = {"--version"};
    for (char** e = environ; *e != nullptr; ++e) cmd.Env.emplace_back(*e);
    cmd.Stdout = fds[1];
    auto child = process::Child::Spawn(cmd);
    ::close(fds[1]);
    if (!child) {
        ::close(fds[0]);
        return fail(child.error());
    }
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);
    TRY(child->Wait());
    return out;
}

}  // namespace

std::string FindVectorBinary() {
    const char* env = std::getenv("VECTOR_PATH");
    if (env != nullptr && *env != '\0' && exists(env)) return env;
    if (exists(DefaultVectorPath)) return DefaultVectorPath;
    return {};
}

bool IsInstalled() { return !FindVectorBinary().empty(); }

Error NotFoundError() {
    const char* env = std::getenv("VECTOR_PATH");
    const std::string tried = env != nullptr && *env != '\0'
                                  ? fmt::format("{} (VECTOR_PATH) and {}", quote(env), DefaultVectorPath)
                                  : fmt::format("{} (VECTOR_PATH is not set)", DefaultVectorPath);
    return makeError("vector binary not found: tried {}; Vector is installed separately from this program: install "
                     "the vector package, or set VECTOR_PATH to the vector executable",
                     tried);
}

Result<std::string> GetVersion() {
    std::string path = FindVectorBinary();
    if (path.empty()) return fail(ErrBinaryNotFound);
    std::string out = TRY_WRAP(runVersion(path), "failed to get Vector version");
    return trimSpace(out);
}

}  // namespace mlf::vector
