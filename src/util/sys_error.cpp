#include "util/sys_error.h"

#include <cctype>
#include <cstring>
#include <memory>

namespace mlf {

std::string errnoText(int err) {
    char buf[256];
    // The GNU strerror_r returns the text, which may or may not live in buf.
    std::string text = ::strerror_r(err, buf, sizeof buf);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string SysError::message() const {
    std::string head = op;
    if (!path.empty()) head += " " + path;
    return head + ": " + errnoText(errorNumber);
}

Error sysError(int err, std::string_view op, std::string_view path) {
    return Error(std::make_shared<SysError>(err, std::string(op), std::string(path)));
}

int errnoOf(const Error& err) {
    const SysError* e = find<SysError>(err);
    return e ? e->errorNumber : 0;
}

}  // namespace mlf
