/*
 * Checks how the collector's release is read and mapped to the release a document is written for.
 * parseVersionOutput takes the major and minor numbers from the text that vector --version prints.
 * documentRelease keeps the result within OldestSupported and NewestSupported, falls back to the
 * newest release when the text names none, and words a warning whenever it moved away from what
 * the collector said. The API and command-line variants accept text without the program name, and
 * releaseName passes on the version word only when it plainly reads as a release.
 */
#include "vector/release.h"

#include <gtest/gtest.h>

namespace mlf::vector {
namespace {

// The output must begin, after any whitespace, with the exact lowercase word vector and then a
// version word; only the major and minor numbers are kept. A v prefix, a lone 0, 0.57x, a capital
// V, another program name or no name at all yields nothing.
TEST(Release, VersionOutput) {
    const struct {
        const char* output;
        std::optional<VersionNumber> want;
    } cases[] = {
        {"vector 0.57.0 (x86_64-unknown-linux-gnu abc1234 2026-08-01 12:00:00.000000000)", VersionNumber{0, 57}},
        {"vector 0.54.0 (x86_64-unknown-linux-gnu 0b1c2d3 2025-12-02)", VersionNumber{0, 54}},
        {"vector 0.58.0-nightly (aarch64-unknown-linux-gnu 1234567 2026-09-10)", VersionNumber{0, 58}},
        {"vector 0.56.1-custom-deadbeef (x86_64-unknown-linux-musl)", VersionNumber{0, 56}},
        {"vector 0.55.0", VersionNumber{0, 55}},
        {"  vector\t0.55.0\n", VersionNumber{0, 55}},
        {"vector 1.0.0 (x86_64-unknown-linux-gnu)", VersionNumber{1, 0}},
        {"", std::nullopt},
        {"vector", std::nullopt},
        {"vector (x86_64-unknown-linux-gnu)", std::nullopt},
        {"vector v0.57.0", std::nullopt},
        {"vector 0 (x86_64)", std::nullopt},
        {"vector 0.57x (x86_64)", std::nullopt},
        {"Vector 0.57.0", std::nullopt},
        {"vectorx 0.57.0", std::nullopt},
        {"0.57.0", std::nullopt},
        {"collector 0.57.0", std::nullopt},
        {"error: unknown option --version", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseVersionOutput(c.output), c.want) << '"' << c.output << '"';
}

// A release outside those known gets the nearest known release's document
// and a warning that names what the collector said.
TEST(Release, DocumentReleaseKeepsToTheKnownReleases) {
    // A release inside the known range, patch and nightly releases included, is used as it is with
    // no warning. A release outside the range gets the nearest end of the range, and output that
    // names no release gets the newest release, 0.58, with the text quoted in the warning.
    const struct {
        const char* versionOutput;
        VersionNumber release;
        const char* warning;
    } cases[] = {
        {"vector 0.54.0 (x86_64-unknown-linux-gnu abc 2025-12-02)", {0, 54}, ""},
        {"vector 0.57.1 (x86_64-unknown-linux-gnu abc 2026-08-01)", {0, 57}, ""},
        {"vector 0.58.0-nightly (aarch64-unknown-linux-gnu 1234567)", {0, 58}, ""},
        {"vector 0.70.1 (x86_64-unknown-linux-gnu abc 2027-01-01)",
         {0, 58},
         "Vector 0.70.1 is newer than the newest release this program knows (0.58); writing the document for 0.58"},
        {"vector 1.0.0",
         {0, 58},
         "Vector 1.0.0 is newer than the newest release this program knows (0.58); writing the document for 0.58"},
        {"vector 0.40.0 (x86_64-unknown-linux-gnu)",
         {0, 54},
         "Vector 0.40.0 is older than the oldest release this program knows (0.54); writing the document for 0.54"},
        {"something else",
         {0, 58},
         "the answer of vector --version, \"something else\", names no release; writing the document for 0.58"},
        {"", {0, 58}, "the answer of vector --version, \"\", names no release; writing the document for 0.58"},
        {"vector v0.57.0",
         {0, 58},
         "the answer of vector --version, \"vector v0.57.0\", names no release; writing the document for 0.58"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.versionOutput);
        const DocumentRelease got = documentRelease(c.versionOutput);
        EXPECT_EQ(got.release, c.release);
        EXPECT_EQ(got.warning, c.warning);
    }
    // The oldest known release must sort strictly below the newest, so the range holds more than
    // one release.
    EXPECT_LT(OldestSupported, NewestSupported);
}

// The API's version text has no program name; the flag of render names a
// release alone.
TEST(Release, ReleaseTextsOfTheApiAndTheCommandLine) {
    EXPECT_EQ(documentReleaseOfApiVersion("0.56.0 (x86_64-unknown-linux-gnu)").release, (VersionNumber{0, 56}));
    EXPECT_EQ(documentReleaseOfApiVersion("0.56.0 (x86_64-unknown-linux-gnu)").warning, "");
    EXPECT_EQ(documentReleaseOfApiVersion("vector 0.56.0").warning, "");
    EXPECT_EQ(documentReleaseOfApiVersion("0.70.1 (x86_64-unknown-linux-gnu)").warning,
              "Vector 0.70.1 is newer than the newest release this program knows (0.58); writing the document for "
              "0.58");
    EXPECT_EQ(documentReleaseOfApiVersion("").warning,
              "Vector's API reports no release; writing the document for 0.58");
    // API text that is present but unreadable gets a wording different from empty text.
    // documentReleaseFor accepts a leading v, which parseVersionOutput refuses.
    EXPECT_EQ(documentReleaseOfApiVersion("nightly").warning,
              "Vector release \"nightly\" cannot be read; writing the document for 0.58");
    EXPECT_EQ(documentReleaseFor("v0.57").release, (VersionNumber{0, 57}));
    EXPECT_EQ(documentReleaseFor("0.40.0").warning,
              "Vector 0.40.0 is older than the oldest release this program knows (0.54); writing the document for "
              "0.54");
}

// releaseName returns the version word as it was written, suffix and build data included. It
// returns "unknown" when that word does not read as a release, or when it holds a quote or a byte
// outside ASCII.
TEST(Release, ReleaseNameIsTheWordOfTheOutput) {
    const std::pair<const char*, const char*> cases[] = {
        {"vector 0.54.0 (x86_64-unknown-linux-gnu abc 2025-12-02)", "0.54.0"},
        {"  vector 0.58.0-nightly\n", "0.58.0-nightly"},
        {"vector 0.56.1-custom+abc_1 (x)", "0.56.1-custom+abc_1"},
        // What is not plainly a release is not passed on.
        {"vector 0.57.0\"x (y)", "unknown"},
        {"vector 0.57.0\xff", "unknown"},
        {"vector v0.57.0", "unknown"},
        {"something else", "unknown"},
        {"", "unknown"},
    };
    for (const auto& [output, want] : cases) EXPECT_EQ(releaseName(output), want) << '"' << output << '"';
}

}  // namespace
}  // namespace mlf::vector
