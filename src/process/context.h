// A cancellation token that can be waited on: a descriptor that becomes
// readable once the token is cancelled.
#pragma once

#include <memory>

#include "util/error.h"
#include "util/fd.h"

namespace mlf::process {

class Context {
public:
    // A token that is never cancelled.
    static Context background() { return Context(); }
    // A token that cancel() cancels.
    static Result<Context> withCancel();

    // Cancels the token; harmless on a Background token and when repeated.
    void cancel() const;
    // Readable once cancelled; -1 for a token that is never cancelled.
    int fd() const;

private:
    Context() = default;
    explicit Context(std::shared_ptr<const Fd> fd) : fd_(std::move(fd)) {}
    // Shared by the copies of one token.
    std::shared_ptr<const Fd> fd_;
};

}  // namespace mlf::process
