// Which collector release is installed, and the releases this program
// writes its document for.
#pragma once

#include <optional>
#include <string>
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

// The release a document is written for, and what to tell the operator when
// the collector's release is not one this program knows.
struct DocumentRelease {
    VersionNumber release;
    std::string warning;  // empty for a known release
};

// For a release text such as "0.57.0", "v0.57" or "0.58.0-nightly": that release when
// it is known; a newer one gets the newest known release's document, an older
// one the oldest's, and a text that names no release the newest's, each with a
// warning that names what was given.
DocumentRelease documentReleaseFor(std::string_view release);

// The same for the output of `vector --version`.
DocumentRelease documentRelease(std::string_view versionOutput);

// The same for the version the collector's API reports: "0.57.0 (x86_64-...)",
// or the `vector --version` form.
DocumentRelease documentReleaseOfApiVersion(std::string_view version);

// The release as the output names it ("0.57.0", "0.58.0-nightly"), for the
// metrics that tell which collector a host runs; "unknown" when the output
// does not have the shape above or the word holds other characters than
// letters, digits and .-+_.
std::string releaseName(std::string_view versionOutput);

}  // namespace mlf::vector
