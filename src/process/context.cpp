#include "process/context.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "util/sys_error.h"

namespace mlf::process {

struct Context::Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

Result<Context> Context::WithCancel() {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return fail(sysError(errno, "eventfd"));
    auto holder = std::make_shared<Fd>();
    holder->fd = fd;
    return Context(std::move(holder));
}

void Context::Cancel() const {
    if (!fd_) return;
    uint64_t one = 1;
    // The counter only grows, so the descriptor stays readable; a full
    // counter (EAGAIN) is already readable too.
    ssize_t ignored = ::write(fd_->fd, &one, sizeof one);
    (void)ignored;
}

bool Context::Cancelled() const {
    if (!fd_) return false;
    pollfd p{fd_->fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

int Context::fd() const { return fd_ ? fd_->fd : -1; }

}  // namespace mlf::process
