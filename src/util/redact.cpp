#include "util/redact.h"

#include <algorithm>

namespace mlf {

std::string redact(std::string_view text, std::span<const std::string> secrets, size_t end) {
    end = std::min(end, text.size());
    std::string out;
    out.reserve(end);
    for (size_t i = 0; i < end;) {
        size_t longest = 0;
        for (const std::string& secret : secrets) {
            if (secret.size() > longest && text.substr(i).starts_with(secret)) longest = secret.size();
        }
        if (longest > 0) {
            out += Redacted;
            i += longest;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string redactUrl(std::string_view url) {
    std::string out(url);
    const size_t sep = out.find("://");
    const size_t hostStart = sep == std::string::npos ? 0 : sep + 3;
    const size_t authorityEnd = out.find_first_of("/?#", hostStart);
    const size_t at = out.rfind('@', authorityEnd == std::string::npos ? out.size() : authorityEnd);
    if (at != std::string::npos && at >= hostStart) out.replace(hostStart, at - hostStart, Redacted);
    if (const size_t q = out.find('?'); q != std::string::npos) {
        const size_t fragment = out.find('#', q);
        out.replace(q + 1, fragment == std::string::npos ? std::string::npos : fragment - q - 1, Redacted);
    }
    return out;
}

}  // namespace mlf
