// The generated collector configuration: the document and its file.
#pragma once

#include <string>
#include <vector>

#include "config/models.h"
#include "config/product.h"
#include "util/error.h"
#include "util/version_number.h"

namespace mlf {

// A token written as ${NAME} whose variable is not set where the document is
// generated.
struct UnsetToken {
    std::string forwarder;
    std::string variable;
};

// What a document is written for.
struct DocumentOptions {
    // The collector release that reads it: releases before 0.55 take the
    // api.playground key, later ones refuse it.
    VersionNumber release;
    // Tokens that would be written as their values are written as
    // "[REDACTED]" instead, for showing the document to a person.
    bool redactTokens = false;
    // When not null, a token written as ${NAME} whose variable is not set is
    // written as that reference (for a document shown, not run here), and
    // listed here in the order written; when null, it fails the generation.
    std::vector<UnsetToken>* unsetTokens = nullptr;
    // What the metrics endpoint says the host runs: the collector's release
    // as it names itself ("0.57.0") and the digest of the configuration
    // files as read (LoadReport::contents).
    std::string collectorVersion{};
    std::string configSha256{};
    // The places the document names (its configuration and data directories)
    // and where it is written.
    product::Places places = product::placesFromEnvironment();
};

// The whole file content for a validated configuration; cfg is not changed.
Result<std::string> generateVectorConfig(const Config& cfg, const DocumentOptions& options);

// Generates the document and puts it at the options' vectorConfigPath()
// whole, replacing what was there; returns the path.
Result<std::string> writeVectorConfigFile(const Config& cfg, const DocumentOptions& options);

// Puts a generated document at places.vectorConfigPath() whole, replacing
// what was there; returns the path.
Result<std::string> writeVectorDocument(const std::string& text,
                                        const product::Places& places = product::placesFromEnvironment());

}  // namespace mlf
