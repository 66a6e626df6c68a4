#include "process/run.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "util/fd.h"
#include "util/sys_error.h"

namespace mlf::process {

const Error ErrStopSignal("stopped by a signal");

std::string TimeLimitError::message() const { return fmt::format("time limit of {} ms reached", limit.count()); }

std::string OutputLimitError::message() const { return fmt::format("output longer than {} bytes", limit); }

namespace {

using Clock = std::chrono::steady_clock;

// A descriptor that becomes readable when SIGINT or SIGTERM is pending, for
// those of the two this thread blocks; none when it blocks neither (then
// they end the program as usual). It is only polled, never read, so the
// signal stays pending for whoever handles it.
Result<Fd> watchStopSignals() {
    sigset_t blocked;
    if (const int rc = pthread_sigmask(SIG_BLOCK, nullptr, &blocked); rc != 0) {
        return fail(sysError(rc, "pthread_sigmask"));
    }
    sigset_t watch;
    sigemptyset(&watch);
    bool any = false;
    for (int sig : {SIGINT, SIGTERM}) {
        if (sigismember(&blocked, sig) == 1) {
            sigaddset(&watch, sig);
            any = true;
        }
    }
    if (!any) return Fd();
    Fd fd(::signalfd(-1, &watch, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!fd) return fail(sysError(errno, "signalfd"));
    return fd;
}

int millisUntil(Clock::time_point end) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

}  // namespace

Result<std::string> runCaptured(ChildSpec spec, const RunLimits& limits) {
    RunOutcome outcome = TRY(runToEnd(std::move(spec), limits));
    TRY(std::move(outcome.end));
    return std::move(outcome.output);
}

Result<RunOutcome> runToEnd(ChildSpec spec, const RunLimits& limits) {
    const auto deadline = Clock::now() + limits.timeout;
    Fd stop = TRY(watchStopSignals());

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(sysError(errno, "pipe"));
    Fd output(fds[0]);
    Fd outputWrite(fds[1]);
    spec.stdoutFd = outputWrite.get();
    if (limits.withStderr) spec.stderrFd = outputWrite.get();
    spec.ownGroup = true;
    spec.parentDeathSignal = SIGKILL;
    Child child = TRY(Child::spawn(spec));
    outputWrite.reset();

    // Ends the helper and everything it started, then reaps it. The kill
    // cannot miss (the unreaped leader keeps its group alive) and the wait
    // result is the kill's, so neither is worth reporting over `why`.
    auto abandon = [&child](Error why) -> Result<RunOutcome> {
        (void)child.signalGroup(SIGKILL);
        (void)child.wait();
        return fail(std::move(why));
    };

    std::string out;
    bool ended = false;
    Clock::time_point graceEnd;
    char buf[4096];
    for (;;) {
        if (ended && !output) break;
        const auto limit = ended ? graceEnd : deadline;
        if (Clock::now() >= limit) {
            if (ended) break;
            return abandon(Error(std::make_shared<TimeLimitError>(limits.timeout)));
        }
        pollfd wait[3] = {
            {output.get(), POLLIN, 0},
            {ended ? -1 : child.pidfd(), POLLIN, 0},
            {stop.get(), POLLIN, 0},
        };
        const int n = ::poll(wait, 3, millisUntil(limit));
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(sysError(errno, "poll"));
        }
        if (wait[2].revents != 0) return abandon(ErrStopSignal);
        if (wait[0].revents != 0) {
            const ssize_t got = ::read(output.get(), buf, sizeof buf);
            if (got > 0) {
                out.append(buf, static_cast<size_t>(got));
                if (out.size() > limits.outputLimit) {
                    return abandon(Error(std::make_shared<OutputLimitError>(limits.outputLimit)));
                }
            } else if (got == 0) {
                output.reset();
            } else if (errno != EINTR && errno != EAGAIN) {
                return abandon(sysError(errno, "read"));
            }
        }
        if (wait[1].revents != 0) {
            // The helper has ended; what it wrote may still be in the pipe,
            // and something it started may still hold the pipe open.
            ended = true;
            graceEnd = Clock::now() + limits.grace;
        }
    }
    // Whatever the helper left running is ended with it; a group with
    // nothing left but the unreaped leader takes the signal harmlessly.
    (void)child.signalGroup(SIGKILL);
    Status end = child.wait();
    if (!end && find<ExitError>(end.error()) == nullptr) return fail(end.error());
    return RunOutcome{std::move(out), std::move(end)};
}

}  // namespace mlf::process
