/*
 * Sends one datagram holding the state text to the Unix socket named by NOTIFY_SOCKET, building
 * the address by hand so that both filesystem paths and abstract names written with a leading '@'
 * work. An unset or empty variable makes the call succeed without sending; each call opens its own
 * socket and closes it on return.
 */
#include "process/notify.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/fd.h"
#include "util/sys_error.h"

namespace mlf::process {

Status notifyServiceManager(std::string_view state) {
    const char* socketPath = std::getenv("NOTIFY_SOCKET");
    if (socketPath == nullptr || socketPath[0] == '\0') return {};
    std::string path(socketPath);
    // Only absolute paths and abstract sockets ("@name") are meaningful.
    if (path[0] != '/' && path[0] != '@') return fail(makeError("invalid NOTIFY_SOCKET {}", path));

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The check uses >= so that a filesystem path keeps room for the terminating NUL that the
    // zeroed addr supplies.
    if (path.size() >= sizeof addr.sun_path) return fail(makeError("NOTIFY_SOCKET path too long"));
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (path[0] == '@') addr.sun_path[0] = '\0';
    // len counts the family field plus the path bytes with no terminator, so for "@x" the kernel
    // takes the two bytes NUL and 'x' as the abstract name.
    auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());

    const Fd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail(wrap(sysError(errno, "socket"), "failed to create notify socket"));
    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE.
    const ssize_t sent =
        ::sendto(fd.get(), state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len);
    if (sent < 0) return fail(wrap(sysError(errno, "sendto", path), "failed to notify service manager"));
    return {};
}

}  // namespace mlf::process
