// The major and minor parts of a release number, compared numerically.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace mlf {

struct VersionNumber {
    int major = 0;
    int minor = 0;
    auto operator<=>(const VersionNumber&) const = default;
};

// The leading major.minor of a release text: "0.57", "0.57.0", "v0.57.1",
// "0.58.0-nightly", "1.2.3+build". Nothing may come before it but an
// optional 'v', and after the minor part only the end of the text, '.', '-'
// or '+'. nullopt for any other text, or a part too large for an int.
std::optional<VersionNumber> parseVersionNumber(std::string_view text);

// "0.57"
std::string toString(VersionNumber version);

}  // namespace mlf
