// What a forwarder reads from files besides its logs: tokens, pass phrases
// and proxy URLs from credentials or files, and TLS certificates and keys.
// The collector reads them itself; these checks say beforehand, per
// forwarder, when one cannot be read or holds nothing usable.
#pragma once

#include <string>
#include <vector>

#include "config/models.h"
#include "util/error.h"

namespace mlf {

// Every secret file of the forwarder (and of the main file's proxy it uses)
// can be read as the collector reads it, and every TLS file holds what it
// should (a certificate, authorities, a private key that opens with its
// pass phrase). The first failure names the key and the file.
Status checkForwarderFiles(const Forwarder& fwd, const Config& cfg);

// The value of every secret the forwarders use that can be resolved here
// (tokens, pass phrases and proxy URLs, however given), and of a proxy URL
// also its credentials and its password alone: what a text shown to the
// operator must not hold.
std::vector<std::string> secretValues(const Config& cfg);

// The secret files the forwarders read, in byte order of the names and
// without repeats: their contents count as part of the document, which
// refers to them without holding them.
std::vector<std::string> secretFilePaths(const Config& cfg);

// A digest of the secret files' contents (an unreadable one counts by its
// path alone), for telling a changed secret from an unchanged one.
std::string secretFilesDigest(const Config& cfg);

// Warnings about the TLS certificates of the forwarders: one that has
// expired or expires within 30 days, and checks switched off.
struct TlsWarning {
    std::string forwarder;
    std::string field;  // "output.tls.cert_file" and the like
    std::string message;
};
std::vector<TlsWarning> tlsWarnings(const Config& cfg);

}  // namespace mlf
