/*
 * Keeps SIGINT, SIGTERM and SIGHUP blocked so they wait as pending events instead of acting, and
 * sets SIGPIPE, SIGUSR1 and SIGUSR2 to be ignored; releaseDaemonSignals undoes both in reverse
 * order. SignalReader blocks its own set in the calling thread, then opens a non-blocking signalfd
 * that take() drains one signal per call.
 */
#include "process/daemon_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include "util/sys_error.h"

namespace mlf::process {
namespace {

// Blocked, not ignored: each stays pending until a signalfd reads it.
constexpr int HeldSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int IgnoredSignals[] = {SIGPIPE, SIGUSR1, SIGUSR2};

sigset_t heldSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : HeldSignals) sigaddset(&set, sig);
    return set;
}

Status setDisposition(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    if (::sigaction(sig, &action, nullptr) != 0) return fail(sysError(errno, "sigaction"));
    return {};
}

}  // namespace

Status holdDaemonSignals() {
    const sigset_t held = heldSet();
    if (const int rc = pthread_sigmask(SIG_BLOCK, &held, nullptr); rc != 0) {
        return fail(sysError(rc, "pthread_sigmask"));
    }
    // The mask holds only for this thread and those it starts later; the ignored dispositions hold
    // for the whole process.
    for (int sig : IgnoredSignals) TRY(setDisposition(sig, SIG_IGN));
    return {};
}

Status releaseDaemonSignals() {
    for (int sig : IgnoredSignals) TRY(setDisposition(sig, SIG_DFL));
    const sigset_t held = heldSet();
    // Once unblocked, a held signal already pending acts at once by its default action.
    if (const int rc = pthread_sigmask(SIG_UNBLOCK, &held, nullptr); rc != 0) {
        return fail(sysError(rc, "pthread_sigmask"));
    }
    return {};
}

Result<SignalReader> SignalReader::open(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : signals) sigaddset(&set, sig);
    // Blocked before the signalfd opens, so a signal is queued for it rather than delivered by its
    // default action.
    if (const int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) {
        return fail(sysError(rc, "pthread_sigmask"));
    }
    Fd fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!fd) return fail(sysError(errno, "signalfd"));
    return SignalReader(std::move(fd));
}

Result<std::optional<int>> SignalReader::take() {
    signalfd_siginfo info{};
    for (;;) {
        const ssize_t n = ::read(fd_.get(), &info, sizeof info);
        // A short read is not a whole record and falls through to the EIO failure below.
        if (n == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
        if (n < 0 && errno == EINTR) continue;
        // The descriptor is non-blocking, so EAGAIN means nothing is pending: an empty result, not
        // an error.
        if (n < 0 && errno == EAGAIN) return std::optional<int>();
        return fail(sysError(n < 0 ? errno : EIO, "read signalfd"));
    }
}

}  // namespace mlf::process
