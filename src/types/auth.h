// The authentication record of an HTTP output and environment references in
// its token.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace mlf {

using AuthType = std::string;
inline constexpr std::string_view AuthTypeBearer = "bearer";

struct SourceAuthConfig {
    AuthType type;      // "bearer", the only type
    std::string token;  // literal, or a reference such as ${NAME}
    bool operator==(const SourceAuthConfig&) const = default;
};

// Resolves a token written as ${NAME} from the environment; other texts are
// literals and come back unchanged.
Result<std::string> resolveEnvRef(std::string_view val);

// The failures of resolveEnvRef that do not depend on the environment: an
// empty reference, a missing closing brace, a bare $NAME.
Status checkEnvRefSyntax(std::string_view val);

// Resolves the token of a bearer record in place (call it on a copy).
Status resolveAuthFromEnv(SourceAuthConfig* auth);

}  // namespace mlf
