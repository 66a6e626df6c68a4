/*
 * Takes the descriptors handed over by socket activation and builds the environment entries that
 * pass them on to a child. takePassedSockets removes the three variables whether or not they name
 * this process, and marks each descriptor it takes close-on-exec; isSocketActivationEntry lets a
 * caller drop such entries from an environment it copies.
 */
#include "process/passed_sockets.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "util/sys_error.h"

namespace mlf::process {
namespace {

constexpr int FirstPassedFd = 3;
// Far more than any configuration listens on; a larger count is not ours.
constexpr long MaxPassedFds = 1024;

// Parses the whole text as a decimal long: a null pointer, an empty text, trailing characters as
// in "3 ", or an overflow give nullopt, while "-1" gives -1.
std::optional<long> number(const char* text) {
    if (text == nullptr) return std::nullopt;
    const std::string_view s(text);
    long value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

}  // namespace

Result<PassedSockets> takePassedSockets() {
    const std::optional<long> pid = number(std::getenv("LISTEN_PID"));
    const std::optional<long> count = number(std::getenv("LISTEN_FDS"));
    const char* names = std::getenv("LISTEN_FDNAMES");
    PassedSockets passed;
    // A count of zero or less, or a PID of another process, means nothing is taken; the names are
    // kept only when descriptors are.
    const bool ours = pid && *pid == ::getpid() && count && *count > 0;
    if (ours && names != nullptr) passed.names = names;
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    // The variables are already unset here, so they are gone even when nothing is taken.
    if (!ours) return passed;
    if (*count > MaxPassedFds) {
        return fail(makeError("socket activation: LISTEN_FDS={} is more than {} descriptors", *count, MaxPassedFds));
    }
    // Descriptors are consecutive from 3: LISTEN_FDS=2 means 3 and 4.
    for (long i = 0; i < *count; ++i) {
        const int fd = FirstPassedFd + static_cast<int>(i);
        // F_GETFD fails on a counted descriptor that is not open; the error names it, as in
        // "descriptor 4 of the 2".
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0) {
            return fail(wrap(sysError(errno, "fcntl"),
                             fmt::format("socket activation: descriptor {} of the {} in LISTEN_FDS", fd, *count)));
        }
        if (::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return fail(sysError(errno, "fcntl"));
        passed.fds.emplace_back(fd);
    }
    return passed;
}

std::vector<std::string> passedSocketsEnvironment(size_t count, const std::string& names) {
    std::string shown = names;
    if (shown.empty()) {
        // With no names passed there is one "unknown" per descriptor, joined by ':': a count of 3
        // gives "unknown:unknown:unknown".
        for (size_t i = 0; i < count; ++i) shown += i == 0 ? "unknown" : ":unknown";
    }
    return {fmt::format("LISTEN_FDS={}", count), "LISTEN_FDNAMES=" + shown};
}

bool isSocketActivationEntry(const std::string& entry) {
    return entry.starts_with("LISTEN_PID=") || entry.starts_with("LISTEN_FDS=") || entry.starts_with("LISTEN_FDNAMES=");
}

}  // namespace mlf::process
