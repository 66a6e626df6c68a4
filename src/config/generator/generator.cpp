#include "config/generator/generator.h"

#include <sys/stat.h>

#include <algorithm>

#include "config/generator/document.h"
#include "config/product.h"
#include "config/generator/document_yaml.h"
#include "config/generator/sinks.h"
#include "config/generator/sources.h"
#include "config/generator/yaml_writer.h"
#include "util/overloaded.h"
#include "util/paths.h"
#include "util/quote.h"
#include "util/write_file.h"

namespace mlf {
namespace {

constexpr mode_t configDirMode = 0750;
constexpr mode_t configFileMode = 0640;

// From this release on the collector refuses unknown keys under `api`, and
// `playground` is no longer one of its keys.
constexpr VersionNumber firstReleaseWithoutPlayground{0, 55};

constexpr std::string_view redactedToken = "[REDACTED]";

// The name inside a ${NAME} token, or empty for any other token.
std::string referencedName(const std::string& token) {
    if (token.size() > 3 && token.starts_with("${") && token.ends_with("}")) {
        return token.substr(2, token.size() - 3);
    }
    return {};
}

// Letters, digits and -._~+/, then any number of '=' (a bearer token).
bool isBearerTokenValue(std::string_view value) {
    const size_t end = value.find_last_not_of('=') + 1;  // npos + 1 == 0
    if (end == 0) return false;
    return std::all_of(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(end), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
    });
}

// A token that the operator supplied as ${NAME} is written as a reference
// again, for the collector (which inherits our environment) to fill in, so
// that the secret does not land in the file. Only names and values that
// cannot change the document's structure once inserted are written so.
void referToEnvironment(VectorAuthConfig& auth, const std::string& originalToken) {
    const std::string name = referencedName(originalToken);
    if (isWritableEnvName(name) && isBearerTokenValue(auth.Token)) auth.TokenEnvVar = name;
}

// The token of an HTTP output resolved from the environment, on the caller's
// copy; the original text is returned. S3 sinks use no token: an S3 output
// carries none.
Result<std::string> resolveToken(OutputDestination& destination) {
    return std::visit(Overloaded{
                          [](HttpOutput& out) -> Result<std::string> {
                              if (!out.Auth) return std::string();
                              std::string original = out.Auth->Token;
                              TRY(ResolveAuthFromEnv(&*out.Auth));
                              return original;
                          },
                          [](S3Output&) -> Result<std::string> { return std::string(); },
                      },
                      destination);
}

// The sink built for a resolved token refers to the environment where it can.
void referToEnvironment(VectorSink& sink, const std::string& originalToken) {
    std::visit(Overloaded{
                   [&](VectorHTTPSinkConfig& http) {
                       if (http.Auth) referToEnvironment(*http.Auth, originalToken);
                   },
                   [](VectorS3SinkConfig&) {},
               },
               sink);
}

// A token that would be written as its value is replaced; one written as a
// reference to the environment shows no secret and stays.
void redactWrittenToken(VectorSink& sink) {
    std::visit(Overloaded{
                   [](VectorHTTPSinkConfig& http) {
                       if (http.Auth && http.Auth->TokenEnvVar.empty()) http.Auth->Token = redactedToken;
                   },
                   [](VectorS3SinkConfig&) {},
               },
               sink);
}

}  // namespace

Result<std::string> GenerateVectorConfig(const Config& cfg, const DocumentOptions& options) {
    const std::string configDir = product::configDir();

    VectorConfig root;
    root.DataDir = product::dataDir();
    root.API.Enabled = true;
    root.API.Address = product::ApiAddress;
    if (options.release < firstReleaseWithoutPlayground) root.API.Playground = false;

    // std::map walks the names in ascending byte order.
    for (const auto& [name, entry] : cfg.Forwarders) {
        if (!entry) return fail(makeError("failed to build forwarder {}: no definition", quote(name)));
        // The token is resolved on a copy: the configuration keeps the reference.
        Forwarder fwd = *entry;
        auto originalToken = resolveToken(fwd.Output.Destination);
        if (!originalToken) {
            return fail(wrapf(std::move(originalToken).error(), "failed to resolve credentials for forwarder {}",
                              quote(name)));
        }

        root.Sources[name] =
            TRY_WRAP(buildSourceConfig(fwd), "failed to build forwarder {}", quote(name));

        std::string sinkInput = name;
        const ForwarderInput& input = fwd.Input;
        if (input.Type == "file" && input.Format == "syslog" && input.Parse == "json") {
            sinkInput = std::string(product::SyslogTransformPrefix) + name;
            VectorRemapTransformConfig transform;
            transform.Type = "remap";
            transform.Inputs = {name};
            transform.Source = ". = parse_syslog!(.message)";
            transform.DropOnAbort = true;
            root.Transforms[sinkInput] = std::move(transform);
        }

        VectorSink sink = TRY_WRAP(buildSinkConfig(sinkInput, name, fwd, cfg),
                                   "failed to build sink for forwarder {}", quote(name));
        if (!originalToken->empty()) referToEnvironment(sink, *originalToken);
        if (options.redactTokens) redactWrittenToken(sink);
        root.Sinks[std::string(product::SinkPrefix) + name] = std::move(sink);
    }

    // The directory comes from the environment: a line break in it must not
    // end the comment and start keys of its own.
    std::string out = "# Generated by Morvane Log Forwarder - DO NOT EDIT\n";
    out += "# This file is automatically generated from " + escapeDollars(printable(configDir)) +
           "/morvane.conf\n\n";
    out += TRY_WRAP(renderVectorConfig(root), "failed to marshal YAML");
    return out;
}

Result<std::string> WriteVectorConfigFile(const Config& cfg, VersionNumber release) {
    // What the configuration itself makes impossible to generate (a token
    // variable that is not set, a value that cannot be written) is a
    // configuration error: restarting cannot mend it.
    auto generated = GenerateVectorConfig(cfg, {.release = release});
    if (!generated) return fail(configError(wrap(std::move(generated).error(), "failed to generate Vector config")));
    const std::string text = std::move(*generated);
    const std::string path = product::vectorConfigPath();
    TRY_WRAP(makeDirs(dirName(path), configDirMode), "failed to create config directory");
    TRY_WRAP(replaceFile(path, text, configFileMode), "failed to write config file");
    return path;
}

}  // namespace mlf
