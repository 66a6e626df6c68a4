#include "process/context.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "util/sys_error.h"

namespace mlf::process {

Result<Context> Context::withCancel() {
    Fd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd) return fail(sysError(errno, "eventfd"));
    return Context(std::make_shared<const Fd>(std::move(fd)));
}

void Context::cancel() const {
    if (!fd_) return;
    uint64_t one = 1;
    // The counter only grows, so the descriptor stays readable; a full
    // counter (EAGAIN) is already readable too, so a failed write loses
    // nothing.
    ssize_t ignored = ::write(fd_->get(), &one, sizeof one);
    (void)ignored;
}

int Context::fd() const { return fd_ ? fd_->get() : -1; }

}  // namespace mlf::process
