// The authentication record of an HTTP output and environment references in
// its token.
#pragma once

#include <string>
#include <string_view>

#include "types/secret.h"
#include "util/error.h"

namespace mlf {

using AuthType = std::string;
inline constexpr std::string_view AuthTypeBearer = "bearer";

struct SourceAuthConfig {
    AuthType type;       // "bearer", the only type
    SecretSource token;  // a literal, ${NAME}, a credential or a file
    bool operator==(const SourceAuthConfig&) const = default;
};

// Resolves a token written as ${NAME} from the environment; other texts are
// literals and come back unchanged.
Result<std::string> resolveEnvRef(std::string_view val);

// The failures of resolveEnvRef that do not depend on the environment: an
// empty reference, a missing closing brace, a bare $NAME.
Status checkEnvRefSyntax(std::string_view val);

// Whether a token's text can be sent and written: valid UTF-8 without
// control characters (C0, DEL, C1). Fails with "holds a control character"
// or "is not valid UTF-8"; the text itself is never shown.
Status checkTokenText(std::string_view text);

// Resolves the token of a bearer record in place (call it on a copy): the
// environment's value of a reference, a credential's or a file's content.
// The value must pass checkTokenText: "bearer token: env var NAME holds a
// control character", "bearer token is not valid UTF-8".
Status resolveAuthFromEnv(SourceAuthConfig* auth);

}  // namespace mlf
