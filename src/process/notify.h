// Readiness notifications to the service manager over the NOTIFY_SOCKET
// datagram protocol. Without NOTIFY_SOCKET in the environment nothing is sent.
#pragma once

#include <string_view>

#include "util/error.h"

namespace mlf::process {

// Sends one state text such as "READY=1" or "STOPPING=1". A missing
// NOTIFY_SOCKET is success; a socket that cannot be reached is an error
// that callers may ignore.
Status notifyServiceManager(std::string_view state);

}  // namespace mlf::process
