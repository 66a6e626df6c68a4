#include "process/pid_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include "util/file.h"
#include "util/sys_error.h"

namespace mlf::process {
namespace {

constexpr size_t PidFileLimit = 4096;

std::optional<pid_t> parsePid(std::string_view text) {
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
    return pid;
}

// The first two lines of the file as PIDs, the rest (without its final line
// feed) as the executable's path, which may hold line feeds of its own.
void parseLines(std::string_view text, PidFileState& state) {
    const size_t nl = text.find('\n');
    state.daemon = parsePid(text.substr(0, nl)).value_or(0);
    if (nl == std::string_view::npos) return;
    std::string_view rest = text.substr(nl + 1);
    const size_t second = rest.find('\n');
    state.collector = parsePid(rest.substr(0, second));
    if (second == std::string_view::npos) return;
    rest.remove_prefix(second + 1);
    if (rest.ends_with('\n')) rest.remove_suffix(1);
    state.executable = std::string(rest);
}

Status writeWhole(int fd, const std::string& path, const std::string& text) {
    if (::ftruncate(fd, 0) != 0) return fail(sysError(errno, "truncate", path));
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(sysError(errno, "write", path));
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

}  // namespace

Result<PidFile> PidFile::acquire(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
    if (!fd) return fail(sysError(errno, "open", path));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err != EWOULDBLOCK) return fail(sysError(err, "lock", path));
        PidFileState state;
        if (auto text = readFile(path, PidFileLimit)) parseLines(*text, state);
        return fail(makeError("already running (pid {})", state.daemon));
    }
    // The umask may have narrowed the mode given to open.
    if (::fchmod(fd.get(), 0644) != 0) return fail(sysError(errno, "chmod", path));
    PidFile file(path, std::move(fd));
    TRY(file.setCollector(std::nullopt));
    return file;
}

Status PidFile::setCollector(std::optional<pid_t> collector) {
    collector_ = collector;
    return write();
}

Status PidFile::setExecutable(std::string executable) {
    executable_ = std::move(executable);
    return write();
}

Status PidFile::write() {
    std::string text = fmt::format("{}\n", ::getpid());
    if (collector_) text += fmt::format("{}", *collector_);
    if (collector_ || !executable_.empty()) text += "\n";
    if (!executable_.empty()) text += executable_ + "\n";
    return writeWhole(fd_.get(), path_, text);
}

Result<PidFileState> inspectPidFile(const std::string& path) {
    PidFileState state;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT) return state;
        return fail(sysError(errno, "open", path));
    }
    // A shared lock on our own open file description conflicts with the
    // daemon's exclusive one; when it is granted, nobody holds the file.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
        (void)::flock(fd.get(), LOCK_UN);  // closing the descriptor releases it anyway
    } else if (errno == EWOULDBLOCK) {
        state.locked = true;
    } else {
        return fail(sysError(errno, "lock", path));
    }
    auto text = readFile(path, PidFileLimit);
    if (!text) return fail(text.error());
    parseLines(*text, state);
    return state;
}

bool processAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

std::optional<pid_t> parentOf(pid_t pid) {
    auto stat = readFile(fmt::format("/proc/{}/stat", pid), PidFileLimit);
    if (!stat) return std::nullopt;
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so
    // read after the last ')'.
    const size_t close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    // " S 1234 ..."
    if (rest.size() < 3) return std::nullopt;
    rest.remove_prefix(3);
    return parsePid(rest.substr(0, rest.find(' ')));
}

}  // namespace mlf::process
