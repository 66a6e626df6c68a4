/*
 * Finds the collector executable and asks it for its version. findVectorBinary takes a non-empty
 * VECTOR_PATH when it exists, and otherwise the packaged path. isInstalled and getVersion() build
 * on it, and notFoundError words the failure for the operator, naming the paths tried.
 */
#include "vector/vector.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "process/run.h"
#include "util/quote.h"
#include "util/strings.h"

namespace mlf::vector {

const Error ErrBinaryNotFound("vector binary not found");

namespace {

constexpr const char* DefaultVectorPath = "/usr/bin/vector";

// A version query answers at once; these only stop one that never does.
constexpr std::chrono::seconds VersionTimeout{10};
constexpr size_t VersionOutputLimit = size_t{64} * 1024;

bool exists(const char* path) {
    struct stat st;
    // Only existence is checked, through stat; the file's type and its execute permission are not.
    return ::stat(path, &st) == 0;
}

}  // namespace

std::string findVectorBinary() {
    const char* env = std::getenv("VECTOR_PATH");
    // A VECTOR_PATH that is set but absent falls through to /usr/bin/vector rather than failing.
    if (env != nullptr && *env != '\0' && exists(env)) return env;
    if (exists(DefaultVectorPath)) return DefaultVectorPath;
    return {};
}

bool isInstalled() { return !findVectorBinary().empty(); }

Error notFoundError() {
    const char* env = std::getenv("VECTOR_PATH");
    const std::string tried = env != nullptr && *env != '\0'
                                  ? fmt::format("{} (VECTOR_PATH) and {}", quote(env), DefaultVectorPath)
                                  : fmt::format("{} (VECTOR_PATH is not set)", DefaultVectorPath);
    return makeError(
        "vector binary not found: tried {}; Vector is installed separately from this program: install "
        "the vector package, or set VECTOR_PATH to the vector executable",
        tried);
}

Result<std::string> getVersion() {
    std::string path = findVectorBinary();
    // This overload returns the short ErrBinaryNotFound sentinel, not the longer notFoundError
    // text.
    if (path.empty()) return fail(ErrBinaryNotFound);
    return getVersion(path);
}

Result<std::string> getVersion(const std::string& path) {
    process::ChildSpec spec;
    spec.path = path;
    spec.args = {"--version"};
    spec.env = process::currentEnvironment();
    process::RunLimits limits;
    limits.outputLimit = VersionOutputLimit;
    limits.timeout = VersionTimeout;
    std::string out = TRY_WRAP(process::runCaptured(std::move(spec), limits), "failed to get Vector version");
    // Surrounding whitespace, such as the final newline, is trimmed before the text is returned.
    return std::string(trim(out));
}

}  // namespace mlf::vector
