/*
 * Runs programs for tests and records what they did. run spawns a child with pipes on its three
 * standard streams and feeds it stdin. It reads stdout and stderr until both close or the timeout
 * passes, then reaps the child for its exit status, peak memory and elapsed time. environmentWith
 * builds the child's environment, and runForwarder puts the built executable first. TempDir gives
 * a test a scratch directory, Port8686Lock keeps tests needing that port from overlapping across
 * processes, and processEnded reads a process's state from /proc.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace mlf::test {

// Entries without '=' are dropped. A map holds the variables, so the output is sorted by name, and
// a later entry with the same name replaces an earlier one.
std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& overrides) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : overrides) {
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
    int outPipe[2], errPipe[2], inPipe[2];
    // Close-on-exec keeps the parent's pipe ends out of the child; only the dup2 copies on fds 0,
    // 1 and 2 survive exec.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 || pipe2(inPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t empty;
    sigemptyset(&empty);
    // The child starts with no signals blocked and with SIGINT, SIGTERM and SIGPIPE at their
    // default action, whatever this process blocks or ignores.
    posix_spawnattr_setsigmask(&attr, &empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> env = environmentWith(options.env);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    pid_t pid = 0;
    const auto started = std::chrono::steady_clock::now();
    int rc = posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent's copies of the child's ends must close, or the reads below would never reach
    // end-of-file and the child would never see EOF on stdin.
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        close(inPipe[1]);
        throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
    }

    RunResult result;
    // Standard input is small; write it and close so the child sees EOF.
    if (!options.stdinText.empty()) {
        ssize_t ignored = write(inPipe[1], options.stdinText.data(), options.stdinText.size());
        (void)ignored;
    }
    close(inPipe[1]);

    auto deadline = std::chrono::steady_clock::now() + options.timeout;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buf[4096];
    // One poll loop drains both pipes, so a child that fills one pipe cannot stall while the other
    // is being read. poll waits only for the time left, and once that is gone the child is killed
    // and reading stops.
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        int n = poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; ++i) {
            // A closed pipe gets fd -1, which poll ignores; end-of-file or a hard read error
            // closes that pipe and counts it down.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(r));
            } else if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    int status = 0;
    struct rusage usage {};
    // Blocks until the child exits, which includes a child killed on time-out, and retries on
    // EINTR. On Linux, ru_maxrss is in kilobytes.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.peakRssKb = usage.ru_maxrss;
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.termSignal = WTERMSIG(status);
    }
    return result;
}

std::string forwarderBinary() { return MLF_BINARY; }

RunResult runForwarder(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv{forwarderBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, options);
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mlf-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Give back permissions that a test may have taken away, so removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Adds owner read, write and execute to each entry. Errors go to ec rather than being
        // thrown, so the destructor does not throw, and the walk stops at the first error.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ec);
    }
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::sub(const std::string& relative) const { return path_ + "/" + relative; }

std::string TempDir::write(const std::string& relative, const std::string& content, int mode) const {
    std::string p = sub(relative);
    // The stream closes when the block ends, before chmod sets the mode; chmod is not masked by
    // the umask.
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f << content;
    }
    chmod(p.c_str(), static_cast<mode_t>(mode));
    return p;
}

// A file that cannot be opened yields an empty string.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

namespace {

// The lock is an abstract unix socket: binding its name succeeds for one
// process of the host at a time, the kernel lets go of it when the process
// ends however it ends, and it leaves no file behind.
constexpr char LockName[] = "morvane-log-forwarder-tests-8686";
// The lock file of test builds that predate the socket: taken as well while
// it exists, so that they and this build still wait for each other. Never
// created here.
constexpr char LegacyLockFile[] = "/tmp/morvane-log-forwarder-tests-8686.lock";

// A zero first byte of sun_path, left by addr{}, puts the name in the abstract namespace. The
// length covers that byte and the name with no terminating zero, because abstract names are
// matched on their exact length.
bool bindAbstract(int fd) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, LockName, sizeof LockName - 1);
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sizeof LockName - 1);
    return bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
}

}  // namespace

Port8686Lock::Port8686Lock() {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("cannot make the port lock socket");
    // Bounded: give up after five minutes rather than hang the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    // EADDRINUSE means another process holds the name, so the loop retries every 20 ms; any other
    // bind error throws at once.
    while (!bindAbstract(fd_)) {
        if (errno != EADDRINUSE) throw std::runtime_error(std::string("port lock: bind: ") + std::strerror(errno));
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("port 8686 lock not free");
        usleep(20 * 1000);
    }
    // O_NOFOLLOW refuses a symbolic link at that path. When the file is absent only the socket is
    // held, and the same five-minute deadline bounds both waits.
    legacyFd_ = ::open(LegacyLockFile, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (legacyFd_ >= 0) {
        while (flock(legacyFd_, LOCK_EX | LOCK_NB) != 0) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("port 8686 lock not free");
            usleep(20 * 1000);
        }
    }
}

Port8686Lock::~Port8686Lock() {
    // Releasing the file lock and closing the socket frees the abstract name for the next waiter.
    if (legacyFd_ >= 0) {
        flock(legacyFd_, LOCK_UN);
        ::close(legacyFd_);
    }
    if (fd_ >= 0) ::close(fd_);
}

// A missing /proc entry counts as ended. The state letter is taken two characters after the last
// ')', because the command name in parentheses may itself contain ')'; 'Z' marks a zombie.
bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace mlf::test
