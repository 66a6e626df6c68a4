// Running a piece of a test without root's privileges, so that permission
// checks see what an ordinary user sees.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "support/process.h"

namespace mlf::test {

// The user and group the unprivileged child runs as when the tests run as root.
inline constexpr unsigned UnprivilegedId = 65534;

// Runs `body` in a forked child; under root the child first switches to
// UnprivilegedId. Returns the text the body returned, or nullopt when the
// child could not drop its privileges, failed or ran out of time (it is then
// killed). Files a body must reach need modes that let that user in.
std::optional<std::string> runUnprivileged(const std::function<std::string()>& body,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A copy of the built executable that UnprivilegedId can run wherever the
// build tree lies (a clone under /root is closed to that user), in a
// directory of its own that goes with the object.
class ReachableBinary {
public:
    ReachableBinary();
    const std::string& path() const { return path_; }

private:
    TempDir dir_;
    std::string path_;
};

}  // namespace mlf::test
