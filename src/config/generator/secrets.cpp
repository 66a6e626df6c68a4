/*
 * Turns each secret source into the text the collector document writes for it: a literal value, a
 * reference to an environment variable, or a key in a directory secret backend. Backends are
 * registered the first time their directory is met, with `directories_` and `backends_` growing
 * together so a directory's index is its backend's. A later secret in the same directory reuses
 * that backend's id.
 */
#include "config/generator/secrets.h"

#include <algorithm>
#include <cstdlib>

#include "config/generator/yaml_writer.h"
#include "config/product.h"
#include "util/overloaded.h"

namespace mlf {

// Only text that is exactly one token counts: "${A}" gives "A", while "${A}${B}" gives empty
// because its first '}' is not the last character.
std::string wholeReferenceName(const std::string& text) {
    if (text.size() > 3 && text.starts_with("${") && text.ends_with("}") && text.find('}') == text.size() - 1) {
        return text.substr(2, text.size() - 3);
    }
    return {};
}

VectorSecretText SecretRefs::textOf(const SecretSource& secret) {
    // The backend of a directory, added when first met.
    auto backendOf = [this](const std::string& directory, bool credentials) -> const std::string& {
        auto it = std::find(directories_.begin(), directories_.end(), directory);
        if (it != directories_.end()) return backends_[static_cast<size_t>(it - directories_.begin())].first;
        VectorDirectorySecretBackend backend;
        backend.type = "directory";
        backend.removeTrailingWhitespace = true;
        std::string id;
        // The credentials backend is keyed by the empty directory. Its path is the variable's
        // value when set and non-empty; otherwise the variable's name is written instead.
        if (credentials) {
            id = product::CredentialsBackend;
            const std::string variable(CredentialsDirectoryVariable);
            const char* dir = std::getenv(variable.c_str());
            if (dir != nullptr && *dir != '\0') {
                backend.path = dir;
            } else {
                backend.pathEnvVar = variable;
            }
        } else {
            // File backends are numbered from 1, counting only non-empty directories, so the
            // credentials entry takes no number: after credentials and one directory, the next id
            // ends in "2".
            const size_t files = static_cast<size_t>(std::count_if(directories_.begin(), directories_.end(),
                                                                   [](const std::string& d) { return !d.empty(); }));
            id = std::string(product::SecretFilesBackendPrefix) + std::to_string(files + 1);
            backend.path = directory;
        }
        directories_.push_back(directory);
        backends_.emplace_back(std::move(id), std::move(backend));
        return backends_.back().first;
    };
    return std::visit(Overloaded{
                          [](const WrittenSecret& w) {
                              VectorSecretText out;
                              // A reference stays one where the collector, which
                              // inserts the value into the text before reading it,
                              // cannot be misled by the value set here.
                              const std::string name = wholeReferenceName(w.text);
                              const char* value = isWritableEnvName(name) ? std::getenv(name.c_str()) : nullptr;
                              // A set variable stays a reference only if its value has no control
                              // character, quote, backslash or '$'; otherwise the value itself is
                              // written.
                              if (value != nullptr) {
                                  const std::string_view v(value);
                                  const bool plain = std::none_of(v.begin(), v.end(), [](unsigned char c) {
                                      return c < 0x20 || c == 0x7f || c == '"' || c == '\\' || c == '$';
                                  });
                                  if (plain) {
                                      out.envVar = name;
                                  } else {
                                      out.text = value;
                                  }
                              } else if (isWritableEnvName(name)) {
                                  out.envVar = name;
                              } else {
                                  out.text = w.text;
                              }
                              return out;
                          },
                          [&](const CredentialSecret& c) {
                              VectorSecretText out;
                              out.backend = backendOf("", true);
                              out.key = c.name;
                              return out;
                          },
                          [&](const FileSecret& f) {
                              VectorSecretText out;
                              // "tok" gives directory "." and key "tok"; "/tok" gives "/" and
                              // "tok"; "/run/s/tok" gives "/run/s" and "tok".
                              const size_t slash = f.path.rfind('/');
                              const std::string dir =
                                  slash == std::string::npos ? "." : (slash == 0 ? "/" : f.path.substr(0, slash));
                              out.backend = backendOf(dir, false);
                              out.key = slash == std::string::npos ? f.path : f.path.substr(slash + 1);
                              return out;
                          },
                      },
                      secret.from);
}

}  // namespace mlf
