// Which collector release is installed, and the releases this program
// writes its document for.
#pragma once

#include <optional>
#include <string_view>

#include "util/version_number.h"

namespace mlf::vector {

// The releases the program is checked against, oldest and newest; newer
// releases get the newest form of the document.
inline constexpr VersionNumber OldestSupported{0, 54};
inline constexpr VersionNumber NewestSupported{0, 58};

// The release named by the output of `vector --version`, which reads
// "vector 0.57.0 (x86_64-unknown-linux-gnu abc1234 2026-08-01 ...)", also
// with suffixes such as 0.58.0-nightly or 0.56.1-custom-abc. nullopt when
// the output does not have that shape.
std::optional<VersionNumber> parseVersionOutput(std::string_view output);

// The release a document is written for: the one the output names, else the
// newest supported (an unreadable answer comes from a release newer than
// any known, or a build of its own).
VersionNumber documentRelease(std::string_view versionOutput);

}  // namespace mlf::vector
