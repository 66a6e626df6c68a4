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

}  // namespace mlf
