// Where a secret comes from: its text in the configuration (a literal, or
// ${NAME} for a variable of the environment), a credential that the service
// manager hands to the service, or a file of its own.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "util/error.h"

namespace mlf {

// The text as written: a literal, or a reference such as ${NAME}.
struct WrittenSecret {
    std::string text;
    bool operator==(const WrittenSecret&) const = default;
};

// {credential: NAME}: the file NAME in $CREDENTIALS_DIRECTORY.
struct CredentialSecret {
    std::string name;
    bool operator==(const CredentialSecret&) const = default;
};

// {file: /path}: one file holding the secret.
struct FileSecret {
    std::string path;
    bool operator==(const FileSecret&) const = default;
};

struct SecretSource {
    std::variant<WrittenSecret, CredentialSecret, FileSecret> from;

    SecretSource() = default;
    SecretSource(std::string text) : from(WrittenSecret{std::move(text)}) {}
    SecretSource(const char* text) : from(WrittenSecret{text}) {}
    SecretSource(CredentialSecret c) : from(std::move(c)) {}
    SecretSource(FileSecret f) : from(std::move(f)) {}

    // The text when the secret is written in the configuration, else null.
    const std::string* written() const {
        const auto* w = std::get_if<WrittenSecret>(&from);
        return w == nullptr ? nullptr : &w->text;
    }
    // Whether the secret is read from a file (a credential or a file).
    bool fromFile() const { return written() == nullptr; }
    // Nothing written and no file named.
    bool empty() const;
    bool operator==(const SecretSource&) const = default;
};

// The variable under which the service manager names the directory of the
// service's credentials.
inline constexpr std::string_view CredentialsDirectoryVariable = "CREDENTIALS_DIRECTORY";

// The directory of the credentials from the environment; fails when the
// variable is not set or empty.
Result<std::string> credentialsDirectory();

// The file a credential or a file secret is read from; empty for a written one.
Result<std::string> secretFilePath(const SecretSource& secret);

// Whether `name` can be a credential's name and a file secret's file name:
// letters, digits, '_' and '.', not starting with '.' (what the references
// of every supported collector release take, and no name leaves its
// directory).
bool isSecretKeyName(std::string_view name);

// Reads a secret file the way the collector's directory backend does: all
// trailing whitespace removed, never leading; an empty result is refused.
// A file that group or others may read is refused, naming the file and its
// mode, as is anything that is not a regular file.
Result<std::string> readSecretFile(const std::string& path);

// The secret's value: a written one resolved from the environment (see
// resolveEnvRef), the others read from their file.
Result<std::string> resolveSecret(const SecretSource& secret);

// "credential app_token", "file /etc/x/token", "${NAME}"; never a literal.
std::string describeSecret(const SecretSource& secret);

}  // namespace mlf
