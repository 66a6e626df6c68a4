/*
 * Checks, digests and lists the files and secret values that a configuration's forwarders depend
 * on. allSecretsOf collects every secret source of one forwarder, each paired with the dotted key
 * that names it. secretsOf keeps only the file-backed ones, which feed checkForwarderFiles and
 * secretFilePaths, and through the latter secretFilesDigest. secretValues resolves every source so
 * the values can be hidden from output. tlsWarnings reads certificate files and gathers every
 * warning instead of stopping at the first one.
 */
#include "config/secret_files.h"

#include <algorithm>
#include <set>

#include "util/crypto.h"
#include "util/file.h"
#include "util/quote.h"
#include "util/redact.h"
#include "util/sha256.h"

namespace mlf {
namespace {

// Far more than a certificate chain or a bundle of authorities holds.
constexpr size_t MaxPemBytes = size_t{4} * 1024 * 1024;
// 30 days in seconds (30 × 86400 = 2,592,000). A certificate with less time left than this gets a
// warning.
constexpr long WarnWithinSeconds = 30L * 86400;

// The secrets of a forwarder, with the keys that name them.
std::vector<std::pair<std::string, const SecretSource*>> allSecretsOf(const Forwarder& fwd, const Config& cfg) {
    std::vector<std::pair<std::string, const SecretSource*>> out;
    if (const auto* http = std::get_if<HttpOutput>(&fwd.output.destination)) {
        if (http->auth) out.emplace_back("output.auth.token", &http->auth->token);
        if (http->tls && http->tls->keyPass) out.emplace_back("output.tls.key_pass", &*http->tls->keyPass);
    }
    if (fwd.input.tls && fwd.input.tls->keyPass) out.emplace_back("input.tls.key_pass", &*fwd.input.tls->keyPass);
    // The key reads "output.proxy.*" when the forwarder holds its own ProxySettings, and "proxy.*"
    // otherwise. That way the message points at the file where the proxy was written.
    if (const ProxySettings* proxy = effectiveProxy(fwd.output.proxy, cfg.proxy)) {
        const bool own = std::holds_alternative<ProxySettings>(fwd.output.proxy);
        if (proxy->http) out.emplace_back(own ? "output.proxy.http" : "proxy.http", &*proxy->http);
        if (proxy->https) out.emplace_back(own ? "output.proxy.https" : "proxy.https", &*proxy->https);
    }
    return out;
}

// The secrets of a forwarder read from files, with the keys that name them.
std::vector<std::pair<std::string, const SecretSource*>> secretsOf(const Forwarder& fwd, const Config& cfg) {
    auto out = allSecretsOf(fwd, cfg);
    // Keeps only the sources whose fromFile() is true; written values and credentials drop out.
    std::erase_if(out, [](const auto& entry) { return !entry.second->fromFile(); });
    return out;
}

// Every PEM read is capped at MaxPemBytes.
Result<std::string> readPem(const std::string& path) { return readFile(path, MaxPemBytes); }

// The files of one TLS block: certificates parse, the key opens.
Status checkTls(const TlsSettings& tls, const std::string& prefix) {
    // An empty path means the file is not configured and is not a failure. Read and parse errors
    // are both wrapped with the dotted field and the quoted path.
    auto certificate = [&](const std::string& path, const char* key) -> Status {
        if (path.empty()) return {};
        const std::string field = prefix + "." + key;
        const std::string text = TRY_WRAP(readPem(path), "{} {}", field, quote(path));
        TRY_WRAP(readPemCertificate(text), "{} {}", field, quote(path));
        return {};
    };
    TRY(certificate(tls.caFile, "ca_file"));
    TRY(certificate(tls.certFile, "cert_file"));
    // The key is read first, then its pass phrase is resolved, then the two are checked together.
    // Without key_pass the pass phrase stays empty, so the key is checked as unencrypted.
    if (!tls.keyFile.empty()) {
        const std::string field = prefix + ".key_file";
        const std::string text = TRY_WRAP(readPem(tls.keyFile), "{} {}", field, quote(tls.keyFile));
        std::string pass;
        if (tls.keyPass) pass = TRY_WRAP(resolveSecret(*tls.keyPass), "{}.key_pass", prefix);
        TRY_WRAP(checkPemPrivateKey(text, pass), "{} {}", field, quote(tls.keyFile));
    }
    return {};
}

}  // namespace

Status checkForwarderFiles(const Forwarder& fwd, const Config& cfg) {
    for (const auto& [field, secret] : secretsOf(fwd, cfg)) {
        // The first secret that cannot be resolved ends the check, and the error names its field.
        const std::string value = TRY_WRAP(resolveSecret(*secret), "{}", field);
        // Releases before the development head put the value into the text
        // of the document before reading it, inside the reference's quotes.
        const bool writable = std::none_of(
            value.begin(), value.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f || c == '"' || c == '\\'; });
        // Refuses bytes below 0x20, DEL (0x7f), '"' and '\\'. The message names the secret's file
        // path, never its value.
        if (!writable) {
            return fail(
                makeError("{}: {} holds a control character, a quote or a backslash, which the collector "
                          "cannot read from it",
                          field, quote(TRY(secretFilePath(*secret)))));
        }
    }
    // Only HTTP outputs have output TLS files to check; S3 destinations are skipped.
    if (const auto* http = std::get_if<HttpOutput>(&fwd.output.destination); http != nullptr && http->tls) {
        TRY(checkTls(*http->tls, "output.tls"));
    }
    if (fwd.input.tls) TRY(checkTls(*fwd.input.tls, "input.tls"));
    return {};
}

// Resolves every source, not only file-backed ones, because written tokens must be hidden too.
// Null forwarders are skipped.
std::vector<std::string> secretValues(const Config& cfg) {
    std::vector<std::string> out;
    for (const auto& [name, fwd] : cfg.forwarders) {
        if (!fwd) continue;
        for (const auto& [field, secret] : allSecretsOf(*fwd, cfg)) {
            // A value that cannot be resolved or is empty adds nothing.
            auto value = resolveSecret(*secret);
            if (!value || value->empty()) continue;
            // When the value carries user info, that part is added as well, and if it holds a
            // colon with something after it, the part after the colon too. "u:p" adds "u:p" and
            // "p"; "u:" adds only "u:".
            const std::string_view info = userInfoOf(*value);
            if (!info.empty()) {
                out.emplace_back(info);
                if (const size_t colon = info.find(':'); colon != std::string_view::npos && colon + 1 < info.size()) {
                    out.emplace_back(info.substr(colon + 1));
                }
            }
            // The full value comes last. Repeats across forwarders are not removed.
            out.push_back(std::move(*value));
        }
    }
    return out;
}

// The set drops a path met before. The list keeps the order in which paths are first met, taking
// forwarders in the map's order.
std::vector<std::string> secretFilePaths(const Config& cfg) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& [name, fwd] : cfg.forwarders) {
        if (!fwd) continue;
        for (const auto& entry : secretsOf(*fwd, cfg)) {
            auto path = secretFilePath(*entry.second);
            if (path && seen.insert(*path).second) out.push_back(*path);
        }
    }
    return out;
}

std::string secretFilesDigest(const Config& cfg) {
    // Each file adds its path, a NUL, "+" and its contents (or "-" when unreadable), then a NUL.
    // The separators keep boundaries apart, so "a","bc" and "ab","c" digest differently, and a
    // readable empty file differs from an unreadable one.
    Sha256 digest;
    for (const std::string& path : secretFilePaths(cfg)) {
        digest.update(path);
        digest.update(std::string_view("\0", 1));
        auto value = readSecretFile(path);
        digest.update(value ? std::string_view("+") : std::string_view("-"));
        if (value) digest.update(*value);
        digest.update(std::string_view("\0", 1));
    }
    return digest.hexDigest();
}

std::vector<TlsWarning> tlsWarnings(const Config& cfg) {
    std::vector<TlsWarning> out;
    auto certificates = [&](const std::string& name, const TlsSettings& tls, const std::string& prefix) {
        // Only ca_file and cert_file are read here; the key file is not examined.
        for (const auto& [path, key] : {std::pair{tls.caFile, "ca_file"}, std::pair{tls.certFile, "cert_file"}}) {
            if (path.empty()) continue;
            const std::string field = prefix + "." + key;
            auto text = readPem(path);
            // A read failure is carried into the same error slot as a parse failure, so both
            // produce the one "cannot be used here" message.
            auto summary = text ? readPemCertificate(*text) : fail(text.error());
            if (!summary) {
                out.push_back(
                    {name, field,
                     fmt::format("{} {} cannot be used here: {}", field, quote(path), summary.error().message())});
                continue;
            }
            // Days are truncated toward zero. Expired 3 days and 5 hours ago means secondsLeft =
            // -277200, which reports "expired 3 day(s) ago". A certificate expiring within a day
            // reports "expires in 0 day(s)".
            if (summary->secondsLeft < 0) {
                out.push_back({name, field,
                               fmt::format("{} {} ({}) expired {} day(s) ago", field, quote(path),
                                           printable(summary->subject), -summary->secondsLeft / 86400)});
            } else if (summary->secondsLeft < WarnWithinSeconds) {
                out.push_back({name, field,
                               fmt::format("{} {} ({}) expires in {} day(s)", field, quote(path),
                                           printable(summary->subject), summary->secondsLeft / 86400)});
            }
        }
    };
    for (const auto& [name, fwd] : cfg.forwarders) {
        if (!fwd) continue;
        if (const auto* http = std::get_if<HttpOutput>(&fwd->output.destination); http != nullptr && http->tls) {
            certificates(name, *http->tls, "output.tls");
            // Comparing with false matches only an explicit false, not an unset value. When
            // certificate verification is off, the hostname warning is not added as well.
            if (http->tls->verifyCertificate == false) {
                out.push_back({name, "output.tls.verify_certificate",
                               "output.tls.verify_certificate: false: the destination's certificate is not verified, "
                               "so anyone on the path can read the logs and the token"});
            } else if (http->tls->verifyHostname == false) {
                out.push_back({name, "output.tls.verify_hostname",
                               "output.tls.verify_hostname: false: any certificate of a trusted authority is taken "
                               "for the destination's"});
            }
        }
        // Input TLS gets certificate warnings only; no verify_* warnings apply to it.
        if (fwd->input.tls) {
            certificates(name, *fwd->input.tls, "input.tls");
        }
    }
    return out;
}

}  // namespace mlf
