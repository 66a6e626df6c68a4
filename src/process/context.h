// A cancellation token that can be waited on: a descriptor that becomes
// readable once the token is cancelled.
#pragma once

#include <memory>

#include "util/error.h"

namespace mlf::process {

class Context {
public:
    // A token that is never cancelled.
    static Context Background() { return Context(); }
    // A token that Cancel() cancels.
    static Result<Context> WithCancel();

    // Cancels the token; harmless on a Background token and when repeated.
    void Cancel() const;
    bool Cancelled() const;
    // Readable once cancelled; -1 for a token that is never cancelled.
    int fd() const;

private:
    struct Fd;
    Context() = default;
    explicit Context(std::shared_ptr<Fd> fd) : fd_(std::move(fd)) {}
    std::shared_ptr<Fd> fd_;
};

}  // namespace mlf::process
