/*
 * Turns a SecretSource into its text: a written value goes through resolveEnvRef, while a
 * credential or a file is located by secretFilePath and read by readSecretFile. A credential is
 * the file of its name in the directory that the credentials variable names; a file path is used
 * as given. The read refuses any group or other permission bits, caps the size, strips trailing
 * whitespace and refuses a result left empty. describeSecret names a source for messages without
 * showing a literal it holds.
 */
#include "types/secret.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "types/auth.h"
#include "util/file.h"
#include "util/overloaded.h"
#include "util/quote.h"
#include "util/sys_error.h"

namespace mlf {
namespace {

// A token, a key's pass phrase or a proxy URL: far below this.
constexpr size_t MaxSecretBytes = size_t{64} * 1024;

// These are the six characters isspace accepts in the C locale; stripping them turns "tok\n" into
// "tok".
bool isTrailingSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// A source is empty when the field that holds its alternative's value is empty: a written "" and a
// credential without a name both count.
bool SecretSource::empty() const {
    return std::visit(Overloaded{
                          [](const WrittenSecret& w) { return w.text.empty(); },
                          [](const CredentialSecret& c) { return c.name.empty(); },
                          [](const FileSecret& f) { return f.path.empty(); },
                      },
                      from);
}

Result<std::string> credentialsDirectory() {
    const std::string name(CredentialsDirectoryVariable);
    const char* dir = std::getenv(name.c_str());
    if (dir == nullptr || *dir == '\0') {
        return fail(makeError("{} is not set (the service manager sets it for a service with LoadCredential=)", name));
    }
    return std::string(dir);
}

Result<std::string> secretFilePath(const SecretSource& secret) {
    return std::visit(Overloaded{
                          [](const WrittenSecret&) -> Result<std::string> { return std::string(); },
                          [](const CredentialSecret& c) -> Result<std::string> {
                              std::string dir = TRY_WRAP(credentialsDirectory(), "credential {}", quote(c.name));
                              // A separator is added only when it is missing: "/run/creds" and
                              // "/run/creds/" both give "/run/creds/NAME".
                              if (!dir.ends_with('/')) dir += '/';
                              return dir + c.name;
                          },
                          [](const FileSecret& f) -> Result<std::string> { return f.path; },
                      },
                      secret.from);
}

bool isSecretKeyName(std::string_view name) {
    // A leading dot is refused, so "." and ".." never pass; with only letters, digits, '_' and
    // '.', a name holds no '/' and names one entry of the directory.
    if (name.empty() || name.size() > 255 || name.front() == '.') return false;
    for (char c : name) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

Result<std::string> readSecretFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(sysError(errno, "stat", path));
    // Any group or other bit fails, even execute alone: modes 0640 and 0601 are refused, while
    // 0600 and 0400 pass.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return fail(makeError("{}: mode {:04o} lets group or others read or write it (chmod 600, or 400)",
                              printable(path), st.st_mode & 07777));
    }
    std::string text = TRY(readFile(path, MaxSecretBytes));
    while (!text.empty() && isTrailingSpace(text.back())) text.pop_back();
    if (text.empty()) return fail(makeError("{}: the file is empty (or only whitespace)", printable(path)));
    return text;
}

Result<std::string> resolveSecret(const SecretSource& secret) {
    if (const std::string* text = secret.written()) return resolveEnvRef(*text);
    const std::string path = TRY(secretFilePath(secret));
    return readSecretFile(path);
}

std::string describeSecret(const SecretSource& secret) {
    return std::visit(Overloaded{
                          [](const WrittenSecret& w) {
                              // Only a ${...} reference is shown as written; a literal token is
                              // never printed.
                              return w.text.starts_with("${") ? printable(w.text) : std::string("the written value");
                          },
                          [](const CredentialSecret& c) { return "credential " + quote(c.name); },
                          [](const FileSecret& f) { return "file " + quote(f.path); },
                      },
                      secret.from);
}

}  // namespace mlf
