// Errors are values. An Error holds a shared, immutable node with a message and
// an optional cause; typed records (ConfigError, PermissionError,
// ForwarderValidationError) are nodes that carry fields. Fixed errors are
// single objects compared by identity along the chain of causes.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace mlf {

class Error;

// The node behind an Error. Subclass it for an error record with fields.
class ErrorNode {
public:
    virtual ~ErrorNode() = default;
    virtual std::string message() const = 0;
    // The wrapped cause, or nullptr.
    virtual const Error* cause() const { return nullptr; }
};

class Error {
public:
    // A new error with a fixed message and no cause.
    explicit Error(std::string message);
    explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

    std::string message() const { return node_->message(); }
    const Error* cause() const { return node_->cause(); }
    const ErrorNode& node() const { return *node_; }

    // Identity, not equality of messages.
    bool same(const Error& other) const { return node_ == other.node_; }

private:
    std::shared_ptr<const ErrorNode> node_;
};

// A value or the error that stopped it. Marked [[nodiscard]]: a failure is
// never dropped by accident; where dropping one is right, the caller says
// why and casts to void.
template <typename T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using std::expected<T, Error>::expected;
    Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> fail(Error err) { return std::unexpected<Error>(std::move(err)); }

// A new error whose message is formatted with fmt.
template <typename... Args>
Error makeError(fmt::format_string<Args...> format, Args&&... args) {
    return Error(fmt::format(format, std::forward<Args>(args)...));
}

// "context: " + cause's message; the cause stays reachable.
Error wrap(Error cause, std::string context);

template <typename... Args>
Error wrapf(Error cause, fmt::format_string<Args...> format, Args&&... args) {
    return wrap(std::move(cause), fmt::format(format, std::forward<Args>(args)...));
}

// True when `target` (by identity) is the error or any error in its chain.
bool is(const Error& err, const Error& target);

// The first node of type T in the chain, or nullptr.
template <typename T>
const T* find(const Error& err) {
    for (const Error* e = &err; e != nullptr; e = e->cause()) {
        if (auto* typed = dynamic_cast<const T*>(&e->node())) return typed;
    }
    return nullptr;
}

// ConfigError adds no text: its message is the cause's. Its presence in a
// chain selects the configuration exit status.
class ConfigError final : public ErrorNode {
public:
    explicit ConfigError(Error err) : err_(std::move(err)) {}
    std::string message() const override { return err_.message(); }
    const Error* cause() const override { return &err_; }
    const Error& err() const { return err_; }

private:
    Error err_;
};

Error configError(Error cause);

// A failure the command has already reported on standard output (the one
// line of `status --check`): the top level adds no error record and exits
// with the code.
class QuietExit final : public ErrorNode {
public:
    explicit QuietExit(int code) : code_(code) {}
    std::string message() const override { return "exit status " + std::to_string(code_); }
    int code() const { return code_; }

private:
    int code_;
};

Error quietExit(int code);

inline constexpr int ExitCodeConfig = 78;

// The exit status for a failure: a QuietExit's code, 78 when a ConfigError is
// in the chain, else 1.
int exitCodeFor(const Error& err);

}  // namespace mlf

// Evaluates an expression yielding std::expected; on failure returns the
// error from the enclosing function, otherwise yields the value.
#define TRY(expr)                                                             \
    ({                                                                        \
        auto&& try_result_ = (expr);                                          \
        if (!try_result_) return ::mlf::fail(std::move(try_result_).error()); \
        std::move(try_result_).value();                                       \
    })

// Like TRY, but wraps the error with a context first.
#define TRY_WRAP(expr, ...)                                                                              \
    ({                                                                                                   \
        auto&& try_result_ = (expr);                                                                     \
        if (!try_result_) return ::mlf::fail(::mlf::wrapf(std::move(try_result_).error(), __VA_ARGS__)); \
        std::move(try_result_).value();                                                                  \
    })
