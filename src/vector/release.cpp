/*
 * Reads the collector's release from the output of `vector --version` or from the version its API
 * reports, and picks the release the document is written for. Each entry point splits its text
 * into whitespace-separated words with takeWord, checks the first word, and passes the release
 * word to parseVersionNumber. A release outside OldestSupported..NewestSupported is moved to the
 * nearer bound with a warning. A text that names no release falls back to NewestSupported.
 */
#include "vector/release.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/quote.h"

namespace mlf::vector {
namespace {

constexpr std::string_view Spaces = " \t\r\n";

// The first word of text, removed from it.
std::string_view takeWord(std::string_view& text) {
    const size_t begin = text.find_first_not_of(Spaces);
    if (begin == std::string_view::npos) {
        text = {};
        return {};
    }
    text.remove_prefix(begin);
    // find_first_of gives npos when the word runs to the end, and the min turns that into the
    // remaining length: for " 0.57.0", after the leading space is removed, end is 6 and text ends
    // up empty.
    const size_t end = std::min(text.find_first_of(Spaces), text.size());
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

}  // namespace

std::optional<VersionNumber> parseVersionOutput(std::string_view output) {
    // The first word must be exactly "vector"; an empty answer gives an empty word, and that also
    // returns nullopt.
    if (takeWord(output) != "vector") return std::nullopt;
    const std::string_view release = takeWord(output);
    // "v0.57" is a tag, not what the program prints.
    if (release.starts_with('v')) return std::nullopt;
    return parseVersionNumber(release);
}

DocumentRelease documentReleaseFor(std::string_view release) {
    const std::optional<VersionNumber> number = parseVersionNumber(release);
    if (!number) {
        return {NewestSupported, fmt::format("Vector release {} cannot be read; writing the document for {}",
                                             quote(release), toString(NewestSupported))};
    }
    // A release above the newest known one, such as 0.60, gets NewestSupported's document, so the
    // collector is handed the newest form the program can write.
    if (*number > NewestSupported) {
        return {NewestSupported,
                fmt::format("Vector {} is newer than the newest release this program knows ({}); writing the "
                            "document for {}",
                            printable(release), toString(NewestSupported), toString(NewestSupported))};
    }
    if (*number < OldestSupported) {
        return {OldestSupported,
                fmt::format("Vector {} is older than the oldest release this program knows ({}); writing the "
                            "document for {}",
                            printable(release), toString(OldestSupported), toString(OldestSupported))};
    }
    return {*number, {}};
}

DocumentRelease documentRelease(std::string_view versionOutput) {
    // parseVersionOutput only checks the shape, so the words are taken again here and the release
    // word itself goes to documentReleaseFor, which builds the warning for a release outside the
    // known range.
    if (parseVersionOutput(versionOutput)) {
        std::string_view rest = versionOutput;
        takeWord(rest);
        return documentReleaseFor(takeWord(rest));
    }
    return {NewestSupported, fmt::format("the answer of vector --version, {}, names no release; writing the "
                                         "document for {}",
                                         quote(versionOutput), toString(NewestSupported))};
}

DocumentRelease documentReleaseOfApiVersion(std::string_view version) {
    std::string_view rest = version;
    const std::string_view first = takeWord(rest);
    // A text starting with "vector" is the `vector --version` form and goes whole to
    // documentRelease; otherwise the first word is the release, so "0.57.0 (x86_64-...)" gives
    // "0.57.0".
    if (first == "vector") return documentRelease(version);
    if (first.empty()) {
        return {NewestSupported,
                fmt::format("Vector's API reports no release; writing the document for {}", toString(NewestSupported))};
    }
    return documentReleaseFor(first);
}

std::string releaseName(std::string_view versionOutput) {
    if (!parseVersionOutput(versionOutput)) return "unknown";
    takeWord(versionOutput);
    const std::string_view release = takeWord(versionOutput);
    // Only letters, digits and .-+_ pass; a word holding anything else, such as a quote or a
    // control byte, is reported as "unknown" and never passed on as it is.
    const bool plain = std::all_of(release.begin(), release.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '+' || c == '_';
    });
    return plain ? std::string(release) : "unknown";
}

}  // namespace mlf::vector
