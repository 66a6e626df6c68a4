#include "types/auth.h"

#include <cstdlib>
#include <string>

#include <re2/re2.h>

#include "util/quote.h"
#include "util/utf8.h"

namespace mlf {
namespace {

// A bare shell-style reference such as $NAME, which is refused with a hint.
const RE2& bareReferencePattern() {
    static const RE2 re(R"(^\$[A-Za-z_][A-Za-z0-9_]*$)");
    return re;
}

}  // namespace

Status checkEnvRefSyntax(std::string_view val) {
    if (val.starts_with("${") && val.ends_with("}")) {
        if (val.size() == 3) return fail(makeError("empty env var reference in {}", quote(val)));
        return {};
    }
    if (val.starts_with("${")) {
        return fail(makeError("invalid env var reference {} \u2014 missing closing brace", quote(val)));
    }
    if (RE2::PartialMatch(val, bareReferencePattern())) {
        return fail(makeError("invalid env var reference {} \u2014 use ${{{}}} syntax", quote(val), val.substr(1)));
    }
    return {};
}

Result<std::string> resolveEnvRef(std::string_view val) {
    TRY(checkEnvRefSyntax(val));
    if (val.starts_with("${") && val.ends_with("}")) {
        const std::string name(val.substr(2, val.size() - 3));
        // No variable's name holds a NUL or '=': looked up as given, such a
        // name would find another variable (its text up to the NUL, or the
        // end of a value after "NAME=").
        const bool possible = name.find_first_of(std::string_view("\0=", 2)) == std::string::npos;
        const char* value = possible ? std::getenv(name.c_str()) : nullptr;
        if (value == nullptr) return fail(makeError("env var {} is not set", name));
        if (*value == '\0') return fail(makeError("env var {} is set but empty", name));
        return std::string(value);
    }
    return std::string(val);
}

Status checkTokenText(std::string_view text) {
    for (size_t i = 0, width = 0; i < text.size(); i += width) {
        const char32_t rune = decodeRuneAt(text, i, width);
        if (rune == InvalidRune) return fail(Error("is not valid UTF-8"));
        if (rune < 0x20 || (rune >= 0x7f && rune <= 0x9f)) return fail(Error("holds a control character"));
    }
    return {};
}

Status resolveAuthFromEnv(SourceAuthConfig* auth) {
    if (auth == nullptr || auth->type != AuthTypeBearer) return {};
    auto resolved = resolveSecret(auth->token);
    if (!resolved) return fail(wrap(std::move(resolved).error(), "bearer token"));
    // A line break would end the header it is sent in and the line of the
    // document it is written to; the document must be UTF-8.
    if (auto st = checkTokenText(*resolved); !st) {
        const std::string* written = auth->token.written();
        if (written == nullptr) {
            return fail(makeError("bearer token: {} {}", describeSecret(auth->token), st.error().message()));
        }
        const std::string_view token = *written;
        if (!(token.starts_with("${") && token.ends_with("}"))) {
            return fail(makeError("bearer token {}", st.error().message()));
        }
        return fail(makeError("bearer token: env var {} {}", token.substr(2, token.size() - 3), st.error().message()));
    }
    auth->token = std::move(*resolved);
    return {};
}

}  // namespace mlf
