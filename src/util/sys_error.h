// Failures of operating-system calls as error values that keep the errno.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace mlf {

// "<op> <path>: <reason>" (or "<op>: <reason>" without a path); the reason is
// the system's description of the errno in lower case.
class SysError final : public ErrorNode {
public:
    SysError(int err, std::string op, std::string path) : errorNumber(err), op(std::move(op)), path(std::move(path)) {}
    std::string message() const override;

    int errorNumber;
    std::string op;
    std::string path;
};

Error sysError(int err, std::string_view op, std::string_view path = {});

// The errno of the first SysError in the chain, or 0.
int errnoOf(const Error& err);

// The system's description of an errno, first letter in lower case.
std::string errnoText(int err);

}  // namespace mlf
