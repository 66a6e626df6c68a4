/*
 * Builds Error values over shared nodes that are never changed after they are built. A node is
 * either a plain message or a context wrapped around a cause, and wrapping forms a chain that is,
 * find and exitCodeFor walk through.
 */
#include "util/error.h"

namespace mlf {
namespace {

class MessageNode final : public ErrorNode {
public:
    explicit MessageNode(std::string message) : message_(std::move(message)) {}
    std::string message() const override { return message_; }

private:
    std::string message_;
};

class WrappedNode final : public ErrorNode {
public:
    WrappedNode(std::string context, Error cause) : context_(std::move(context)), cause_(std::move(cause)) {}
    // Messages join from the outside in: wrapping "open" around "no such file" gives "open: no
    // such file".
    std::string message() const override { return context_ + ": " + cause_.message(); }
    const Error* cause() const override { return &cause_; }

private:
    std::string context_;
    Error cause_;
};

}  // namespace

Error::Error(std::string message) : node_(std::make_shared<MessageNode>(std::move(message))) {}

Error wrap(Error cause, std::string context) {
    return Error(std::make_shared<WrappedNode>(std::move(context), std::move(cause)));
}

bool is(const Error& err, const Error& target) {
    // Walks from err through each cause until cause() returns null, and compares each link with
    // target through same.
    for (const Error* e = &err; e != nullptr; e = e->cause()) {
        if (e->same(target)) return true;
    }
    return false;
}

Error configError(Error cause) { return Error(std::make_shared<ConfigError>(std::move(cause))); }

Error quietExit(int code) { return Error(std::make_shared<QuietExit>(code)); }

int exitCodeFor(const Error& err) {
    // QuietExit wins over ConfigError wherever each sits in the chain; with neither, the code is
    // 1.
    if (const auto* quiet = find<QuietExit>(err)) return quiet->code();
    return find<ConfigError>(err) ? ExitCodeConfig : 1;
}

}  // namespace mlf
