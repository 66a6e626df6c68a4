/*
 * Validates a loaded configuration and turns every problem found into an error tied to where its
 * field lives. checkConfig fills in defaults, then checkRules checks the main settings. For each
 * forwarder it collects faults through checkForwarder, which records every failure with a dotted
 * field path instead of stopping at the first. It then checks buffer sizes and listener clashes
 * across forwarders, and merges all problems into one error. The address parsing used for those
 * clashes (socketAddress, overlaps) is public, together with URL and auth checks and a "did you
 * mean" message for an unknown forwarder name.
 */
#include "config/validate.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/collector_regex.h"
#include "config/defaults.h"
#include "config/errors.h"
#include "config/journal_names.h"
#include "config/product.h"
#include "types/auth.h"
#include "util/bytesize.h"
#include "util/overloaded.h"
#include "util/quote.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace mlf {

// The fixed failures of the rules, grouped by what they check.
const Error
    // The main settings.
    ErrInvalidLogLevel("log_level must be one of: debug, info, warn, error"),
    ErrInvalidLogFormat("log_format must be one of: text, json"),
    ErrInvalidConcurrency("concurrency must be between 1 and 100"),
    ErrNoForwarders("no forwarders configured: add at least one forwarder in forwarders.d/"),
    ErrInvalidMetricsAddress(
        "metrics_address must be an IP address and a port from 1 to 65535, such as 127.0.0.1:9598 or [::1]:9598, "
        "or off"),
    // A forwarder's name and record.
    ErrEmptyForwarder("forwarder has no configuration (empty YAML value)"),
    ErrInvalidForwarderName(
        "forwarder name must start with a letter and contain only alphanumeric characters, underscores, or hyphens "
        "(1-64 chars)"),
    ErrReservedForwarderName("forwarder name must not start with 'morvane_sink_' (reserved for internal use)"),
    ErrReservedMetricsName("forwarder name must not start with 'morvane_metrics_' (reserved for internal use)"),
    // Every input.
    ErrMissingInputType("input.type is required"),
    ErrInvalidInputType("input.type must be 'file', 'syslog' or 'journald'"),
    ErrInvalidInputFormat("input.format must be 'syslog' or empty"),
    ErrInvalidInputParse("input.parse must be 'json' or empty"),
    ErrParseRequiresSyslog("input.parse: json requires either input.type: syslog or input.format: syslog"),
    // File inputs.
    ErrMissingFilePath("path is required for file source"),
    ErrInvalidReadFrom("read_from must be 'beginning' or 'end'"),
    // Syslog inputs.
    ErrMissingSyslogMode("mode is required for syslog source (tcp or udp)"),
    ErrInvalidSyslogMode("mode must be 'tcp' or 'udp' for syslog source"),
    ErrMissingSyslogAddress("address is required for syslog source"),
    ErrInvalidSyslogAddress(
        "address must be an IP address and a port from 1 to 65535, such as 0.0.0.0:514 or [::]:514, or systemd or "
        "systemd#N (host names such as localhost are not accepted)"),
    // Multi-line events of file inputs.
    ErrMissingMultilineStart("input.multiline.start_pattern is required"),
    ErrMissingMultilineCondition("input.multiline.condition_pattern is required"),
    ErrMissingMultilineMode(
        "input.multiline.mode is required: halt_before, halt_with, continue_through or continue_past"),
    ErrInvalidMultilineMode(
        "input.multiline.mode must be 'halt_before', 'halt_with', 'continue_through' or 'continue_past'"),
    ErrInvalidMultilineTimeout("input.multiline.timeout_ms must be between 1 and 3600000 (one hour)"),
    // Journal inputs.
    ErrInvalidJournalDirectory("input.journal_directory must be an absolute path"),
    // HTTP outputs, and the output type that selects them.
    ErrInvalidOutputType("output.type must be 'http' or 's3'"), ErrMissingOutputUrl("output.url is required"),
    ErrInvalidOutputUrlScheme("output.url must begin with http:// or https://"),
    ErrMissingOutputUrlHost("output.url must name a host, as in https://ingest.example.com/logs"),
    // The rest of an HTTP output's URL.
    ErrInvalidOutputUrlPort("output.url must have a port from 0 to 65535 after the host, if any"),
    ErrInvalidOutputUrlChars(
        "output.url must not contain spaces, control characters or non-ASCII characters (percent-encode them)"),
    // S3 outputs: bucket and region.
    ErrMissingS3Bucket("output.bucket is required for s3 output type"),
    ErrInvalidS3Bucket(
        "output.bucket must be a valid S3 bucket name (3-63 chars, lowercase alphanumeric, hyphens, and dots)"),
    ErrMissingS3Region("output.region is required for s3 output type"),
    ErrInvalidS3Region("output.region must be a valid AWS region (e.g. us-east-1, eu-west-2)"),
    // S3 outputs: the key prefix.
    ErrInvalidS3KeyPrefix("output.key_prefix must end with '/'"),
    ErrInvalidS3KeyPrefixChars(
        "output.key_prefix contains invalid characters: only alphanumeric, '/', '-', '_', '.', and strftime tokens "
        "(e.g. %Y, %m, %d) are allowed"),
    ErrInvalidS3KeyPrefixTraversal("output.key_prefix must not contain '..' path traversal");

// Prefixes the inner message with the quoted forwarder name, e.g. forwarder "web": output.url is
// required.
std::string ForwarderValidationError::message() const { return "forwarder " + quote(name) + ": " + err.message(); }

// The ForwarderValidationError is shared through a pointer so that an Error can carry it.
Error forwarderValidationError(std::string name, Error err) {
    return Error(std::make_shared<ForwarderValidationError>(std::move(name), std::move(err)));
}

namespace {

// Names are checked without patterns: a pattern's matcher keeps what it
// learns from every text it reads, thousands of small blocks at 10,000
// forwarders, which would pin the heap that the daemon gives back once the
// configuration is loaded.
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
// ASCII ranges only, so the result does not depend on locale or on bytes above 0x7f.
bool isLetter(char c) { return isLower(c) || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// 3 to 63 lower-case letters, digits, '.' and '-', starting and ending with a
// letter or digit (two dots in a row are refused apart).
bool isValidBucketName(std::string_view name) {
    auto edge = [](char c) { return isLower(c) || isDigit(c); };
    // Size and first/last characters are checked before the body. "my.bucket-1" passes; "-abc" and
    // "ab" fail. Consecutive dots are checked by the caller.
    if (name.size() < 3 || name.size() > 63 || !edge(name.front()) || !edge(name.back())) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return edge(c) || c == '.' || c == '-'; });
}

// Words joined by '-': two lower-case letters, one or more words of lower-case
// letters, then a number ("us-east-1", "us-gov-west-1").
bool isValidRegion(std::string_view region) {
    std::vector<std::string_view> words;
    // Splits on every '-' and keeps empty words, so "us--1" produces an empty middle word, which
    // then fails.
    for (size_t start = 0;;) {
        const size_t dash = region.find('-', start);
        words.push_back(region.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    auto all = [](std::string_view w, bool (*is)(char)) { return !w.empty() && std::all_of(w.begin(), w.end(), is); };
    // "us-east-1" splits into "us", "east" and "1": a two-letter lower-case first word, a numeric
    // last word and lower-case words between. "us-1" has only two words and is refused.
    if (words.size() < 3 || words.front().size() != 2 || !all(words.front(), isLower)) return false;
    if (!all(words.back(), isDigit)) return false;
    return std::all_of(words.begin() + 1, words.end() - 1, [&](std::string_view w) { return all(w, isLower); });
}

// Letters, digits, '/', '_', '.', '-' and the date tokens %Y %y %m %d %H %M
// %S %j %U %W %a %B %b %p %Z %F; not empty.
bool isValidKeyPrefix(std::string_view prefix) {
    // Each '%' must be followed by one of these letters, and the pair is then skipped. A trailing
    // '%' or "%%" is refused.
    constexpr std::string_view Tokens = "YymdHMSjUWaBbpZF";
    if (prefix.empty()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        const char c = prefix[i];
        if (c == '%') {
            if (i + 1 == prefix.size() || Tokens.find(prefix[i + 1]) == std::string_view::npos) return false;
            ++i;
        } else if (!isLetter(c) && !isDigit(c) && c != '/' && c != '_' && c != '.' && c != '-') {
            return false;
        }
    }
    return true;
}

bool isValidLogLevel(std::string_view v) { return v == "debug" || v == "info" || v == "warn" || v == "error"; }
bool isValidLogFormat(std::string_view v) { return v == "json" || v == "text"; }
bool isValidSourceType(std::string_view v) { return inputKindOf(v).has_value(); }
bool isValidOutputType(std::string_view v) { return v == "http" || v == "s3"; }
bool isValidInputFormat(std::string_view v) { return v.empty() || v == "syslog"; }
bool isValidInputParse(std::string_view v) { return v.empty() || v == "json"; }

bool isValidUtf8(std::string_view text) {
    // decodeRuneAt sets the width of the rune it reads, which advances the loop. Empty text counts
    // as valid.
    for (size_t i = 0, width = 0; i < text.size(); i += width) {
        if (decodeRuneAt(text, i, width) == InvalidRune) return false;
    }
    return true;
}

// A decimal number of ASCII digits only (leading zeros allowed) no larger than `max`.
std::optional<uint64_t> decimal(std::string_view text, uint64_t max) {
    // The digit check turns away an empty string, signs and spaces before parsing.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    uint64_t value = 0;
    // Values beyond uint64_t make from_chars report an error, giving nullopt. Leading zeros parse
    // normally: "000514" is 514.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

// A failure of one forwarder and the field it concerns ("" for the name).
struct Fault {
    // A dotted path such as "output.tls.key_file". checkRules hands it to places.forwarder to
    // locate the fault.
    std::string field;
    Error err;
};
using Faults = std::vector<Fault>;

void checkOutput(const S3Output& out, Faults& faults) {
    if (out.bucket.empty()) {
        faults.push_back({"output.bucket", ErrMissingS3Bucket});
    } else if (!isValidBucketName(out.bucket) || out.bucket.find("..") != std::string::npos) {
        faults.push_back({"output.bucket", ErrInvalidS3Bucket});
    }
    if (out.region.empty()) {
        faults.push_back({"output.region", ErrMissingS3Region});
    } else if (!isValidRegion(out.region)) {
        faults.push_back({"output.region", ErrInvalidS3Region});
    }
    // An empty prefix is not checked here. The rules run in order: traversal, then the trailing
    // '/', then characters, and only the first one that fails is reported.
    if (!out.keyPrefix.empty()) {
        if (out.keyPrefix.find("..") != std::string::npos) {
            faults.push_back({"output.key_prefix", ErrInvalidS3KeyPrefixTraversal});
        } else if (out.keyPrefix.back() != '/') {
            faults.push_back({"output.key_prefix", ErrInvalidS3KeyPrefix});
        } else if (!isValidKeyPrefix(out.keyPrefix)) {
            faults.push_back({"output.key_prefix", ErrInvalidS3KeyPrefixChars});
        }
    }
}

// A secret's own rules: a written one as a token is (no environment needed),
// a credential's name and a file's path as the collector's references take
// them. `what` names it in messages ("bearer token"); the value is never shown.
void checkSecret(const SecretSource& secret, const std::string& field, std::string_view what, Faults& faults) {
    std::visit(
        Overloaded{
            [&](const WrittenSecret& w) {
                if (!isValidUtf8(w.text)) {
                    faults.push_back({field, makeError("{} is not valid UTF-8", what)});
                } else if (auto st = checkEnvRefSyntax(w.text); !st) {
                    faults.push_back({field, wrap(st.error(), std::string(what))});
                }
            },
            [&](const CredentialSecret& c) {
                if (!isSecretKeyName(c.name)) {
                    faults.push_back({field, makeError("{}: credential name {} must be letters, digits, '_' and '.', "
                                                       "not starting with '.'",
                                                       what, quote(c.name))});
                }
            },
            [&](const FileSecret& f) {
                // rfind is used only after the leading '/' has been confirmed, so slash is found
                // and slash + 1 starts the file's own name.
                const size_t slash = f.path.rfind('/');
                if (!f.path.starts_with('/')) {
                    faults.push_back({field, makeError("{}: file {} must be an absolute path", what, quote(f.path))});
                } else if (!isSecretKeyName(f.path.substr(slash + 1))) {
                    faults.push_back({field, makeError("{}: the name of file {} must be letters, digits, "
                                                       "'_' and '.', not starting with '.'",
                                                       what, quote(f.path))});
                }
            },
        },
        secret.from);
}

// A file the collector reads: an absolute path (its working directory is
// not ours), valid UTF-8.
void checkTlsFile(const std::string& path, const std::string& field, Faults& faults) {
    // An empty path means the file is not set.
    if (path.empty()) return;
    if (!isValidUtf8(path)) {
        faults.push_back({field, makeError("{} is not valid UTF-8", field)});
    } else if (!path.starts_with('/')) {
        faults.push_back({field, makeError("{} must be an absolute path, found {}", field, quote(path))});
    }
}

// The files of TLS settings and what goes together: a certificate and its
// key, a pass phrase with a key. `listener` for a syslog listener, which
// needs its own certificate and key.
void checkTls(const TlsSettings& tls, const std::string& prefix, bool listener, Faults& faults) {
    checkTlsFile(tls.caFile, prefix + ".ca_file", faults);
    checkTlsFile(tls.certFile, prefix + ".cert_file", faults);
    checkTlsFile(tls.keyFile, prefix + ".key_file", faults);
    // A listener needs both files. The else branch keeps the "go together" fault from also firing
    // for the same gap.
    if (listener && (tls.certFile.empty() || tls.keyFile.empty())) {
        faults.push_back({prefix, makeError("{} needs cert_file and key_file (the listener's certificate and "
                                            "its key)",
                                            prefix)});
    } else if (tls.certFile.empty() != tls.keyFile.empty()) {
        // The fault is placed at the field that is set. With key_file set and cert_file empty, it
        // points at "PREFIX.key_file".
        faults.push_back(
            {tls.certFile.empty() ? prefix + ".key_file" : prefix + ".cert_file",
             makeError("{}.cert_file and {}.key_file go together (a client certificate and its key)", prefix, prefix)});
    }
    // key_pass without key_file is reported, and its own syntax is then not checked.
    if (tls.keyPass) {
        if (tls.keyFile.empty()) {
            faults.push_back({prefix + ".key_pass", makeError("{}.key_pass needs {}.key_file", prefix, prefix)});
        } else {
            checkSecret(*tls.keyPass, prefix + ".key_pass", prefix + ".key_pass", faults);
        }
    }
    // Refuses spaces, control and non-ASCII bytes, '/', ':' and '@', so a URL, a port or
    // credentials are not taken for a host name.
    if (!tls.serverName.empty() &&
        (!isValidUtf8(tls.serverName) || std::any_of(tls.serverName.begin(), tls.serverName.end(), [](unsigned char c) {
            return c <= 0x20 || c >= 0x7f || c == '/' || c == ':' || c == '@';
        }))) {
        faults.push_back({prefix + ".server_name", makeError("{}.server_name must be a host name", prefix)});
    }
}

void checkProxyUrl(const std::optional<SecretSource>& url, const std::string& field, Faults& faults) {
    if (!url) return;
    checkSecret(*url, field, field, faults);
    const std::string* text = url->written();
    // Only written text that is not an environment reference ("${...") and is UTF-8 can be parsed
    // now. Credentials, files and references are checked after resolution.
    if (text == nullptr || text->starts_with("${") || !isValidUtf8(*text)) return;
    const size_t sep = text->find("://");
    // Without "://" the scheme is empty and fails the comparison below. The scheme is compared
    // case-insensitively.
    const std::string_view scheme =
        sep == std::string::npos ? std::string_view() : std::string_view(*text).substr(0, sep);
    if (!equalsIgnoreCase(scheme, "http") && !equalsIgnoreCase(scheme, "https")) {
        faults.push_back({field, makeError("{} must begin with http:// or https://", field)});
    } else if (sep + 3 >= text->size()) {
        faults.push_back({field, makeError("{} must name a host, as in http://proxy.example.com:3128", field)});
    }
}

void checkProxySettings(const ProxySettings& proxy, const std::string& prefix, Faults& faults) {
    checkProxyUrl(proxy.http, prefix + ".http", faults);
    checkProxyUrl(proxy.https, prefix + ".https", faults);
    // Each faulty entry is placed by its index, e.g. "output.proxy.no_proxy.2".
    for (size_t i = 0; i < proxy.noProxy.size(); ++i) {
        const std::string& entry = proxy.noProxy[i];
        if (entry.empty() || !isValidUtf8(entry) ||
            std::any_of(entry.begin(), entry.end(), [](unsigned char c) { return c <= 0x20 || c >= 0x7f; })) {
            faults.push_back({prefix + ".no_proxy." + std::to_string(i),
                              makeError("an entry of {}.no_proxy must be a host, a domain or a network", prefix)});
        }
    }
}

void checkOutput(const HttpOutput& out, Faults& faults) {
    // The checks run in order: empty, UTF-8, then URL structure, and only the first failure is
    // recorded.
    if (out.url.empty()) {
        faults.push_back({"output.url", ErrMissingOutputUrl});
    } else if (!isValidUtf8(out.url)) {
        faults.push_back({"output.url", Error("output.url is not valid UTF-8")});
    } else if (auto st = checkOutputUrl(out.url); !st) {
        faults.push_back({"output.url", st.error()});
    }
    if (out.tls) checkTls(*out.tls, "output.tls", false, faults);
    if (!out.auth) return;
    // auth is non-null here, so a failure either concerns the type, or is a bearer auth with no
    // token. The fault's field follows that case.
    if (auto st = validateAuthConfig(out.auth); !st) {
        const bool typeFault = out.auth->type != AuthTypeBearer;
        faults.push_back({typeFault ? "output.auth.type" : "output.auth.token", st.error()});
        return;
    }
    // What start would refuse when it resolves the token, short of the
    // environment and the files themselves. The token is never shown.
    checkSecret(out.auth->token, "output.auth.token", "bearer token", faults);
    const std::string* written = out.auth->token.written();
    // Only a literal written token is checked by checkTokenText. References and other sources wait
    // until they are resolved, and only the error's message is shown, never the token.
    if (written != nullptr && !written->starts_with("${") && isValidUtf8(*written)) {
        if (auto text = checkTokenText(*written); !text) {
            faults.push_back({"output.auth.token", makeError("bearer token {}", text.error().message())});
        }
    }
}

void checkMultiline(const MultilineInput& m, Faults& faults) {
    // Each pattern is checked for presence, then UTF-8, then for what collectorRegexProblem
    // reports; only the first failure is recorded.
    auto pattern = [&](const std::string& text, const char* key, const Error& missing) {
        const std::string field = std::string("input.multiline.") + key;
        if (text.empty()) {
            faults.push_back({field, missing});
        } else if (!isValidUtf8(text)) {
            faults.push_back({field, makeError("{} is not valid UTF-8", field)});
        } else if (auto problem = collectorRegexProblem(text)) {
            faults.push_back({field, wrap(std::move(*problem), field + " " + quote(text))});
        }
    };
    pattern(m.startPattern, "start_pattern", ErrMissingMultilineStart);
    pattern(m.conditionPattern, "condition_pattern", ErrMissingMultilineCondition);
    if (m.mode.empty()) {
        faults.push_back({"input.multiline.mode", ErrMissingMultilineMode});
    } else if (!multilineModeOf(m.mode)) {
        faults.push_back({"input.multiline.mode", ErrInvalidMultilineMode});
    }
    // Values below 0 or above MaxMultilineTimeoutMs are refused; both bounds are inclusive.
    if (m.timeoutMs < 0 || m.timeoutMs > MaxMultilineTimeoutMs) {
        faults.push_back({"input.multiline.timeout_ms", ErrInvalidMultilineTimeout});
    }
}

void checkUnits(const std::vector<std::string>& units, const std::string& key, Faults& faults) {
    for (size_t i = 0; i < units.size(); ++i) {
        // Faults are placed by index, e.g. "input.units.0".
        const std::string field = key + "." + std::to_string(i);
        if (auto problem = unitNameProblem(units[i])) {
            faults.push_back({field, makeError("{} {}: {}", field, quote(units[i]), *problem)});
        }
    }
}

void checkMatches(const JournalMatches& matches, const std::string& key, Faults& faults) {
    for (const auto& [name, values] : matches) {
        const std::string field = key + "." + name;
        if (auto problem = journalFieldProblem(name)) {
            faults.push_back({field, makeError("{}: {} {}", key, quote(name), *problem)});
        } else if (values.empty()) {
            faults.push_back({field, makeError("{}.{} must list at least one value", key, name)});
        }
        for (size_t i = 0; i < values.size(); ++i) {
            if (!isValidUtf8(values[i])) {
                faults.push_back(
                    {field + "." + std::to_string(i), makeError("a value of {}.{} is not valid UTF-8", key, name)});
            }
        }
    }
}

// The collector reads units as values of _SYSTEMD_UNIT beside the matches,
// and refuses to build a source that both reads and leaves out one pair.
void checkOverlap(const ForwarderInput& in, Faults& faults) {
    // Each pair and the field where it is written.
    auto merged = [](const JournalMatches& matches, const std::string& matchesKey,
                     const std::vector<std::string>& units, const std::string& unitsKey) {
        // Maps each (field, value) pair to the first place it was written; try_emplace keeps that
        // first place when the pair repeats.
        std::map<std::pair<std::string, std::string>, std::string> pairs;
        for (const auto& [field, values] : matches) {
            for (const std::string& v : values) pairs.try_emplace({field, v}, matchesKey + "." + field);
        }
        for (size_t i = 0; i < units.size(); ++i) {
            // Units become JournalUnitField pairs through fullUnitName, so a unit named under
            // units and the same unit written as a match land on one key.
            pairs.try_emplace({std::string(JournalUnitField), fullUnitName(units[i])},
                              unitsKey + "." + std::to_string(i));
        }
        return pairs;
    };
    const auto included = merged(in.matches, "input.matches", in.units, "input.units");
    for (const auto& [pair, where] :
         merged(in.excludeMatches, "input.exclude_matches", in.excludeUnits, "input.exclude_units")) {
        // Each excluded pair that is also read produces one fault, placed where it is excluded.
        if (!included.contains(pair)) continue;
        faults.push_back({where, makeError("{}={} is both read and left out (units are entries of {}): keep one",
                                           pair.first, quote(pair.second), JournalUnitField)});
    }
}

void checkJournald(const ForwarderInput& in, Faults& faults) {
    checkUnits(in.units, "input.units", faults);
    checkUnits(in.excludeUnits, "input.exclude_units", faults);
    checkMatches(in.matches, "input.matches", faults);
    checkMatches(in.excludeMatches, "input.exclude_matches", faults);
    checkOverlap(in, faults);
    // An invalid read_from is reported for journal inputs as for file inputs.
    if (!readFromOf(in.readFrom)) faults.push_back({"input.read_from", ErrInvalidReadFrom});
    if (!in.journalDirectory.empty()) {
        if (!isValidUtf8(in.journalDirectory)) {
            faults.push_back({"input.journal_directory", Error("input.journal_directory is not valid UTF-8")});
        } else if (!in.journalDirectory.starts_with('/')) {
            faults.push_back({"input.journal_directory", ErrInvalidJournalDirectory});
        }
    }
}

void checkInput(const ForwarderInput& in, Faults& faults) {
    const std::optional<InputKind> kind = in.kind();
    // A missing or unknown type is already reported by checkForwarder, so nothing else about the
    // input is checked.
    if (!kind) return;
    // Journal inputs return early, so the TLS check at the end never runs for them.
    if (kind == InputKind::Journald) {
        checkJournald(in, faults);
        return;
    }
    if (kind == InputKind::File) {
        if (in.path.empty()) {
            faults.push_back({"input.path", ErrMissingFilePath});
        } else if (!isValidUtf8(in.path)) {
            faults.push_back({"input.path", Error("input.path is not valid UTF-8")});
        }
        for (size_t i = 0; i < in.excludes.size(); ++i) {
            if (!isValidUtf8(in.excludes[i])) {
                faults.push_back(
                    {"input.excludes." + std::to_string(i), Error("an entry of input.excludes is not valid UTF-8")});
            }
        }
        if (!readFromOf(in.readFrom)) faults.push_back({"input.read_from", ErrInvalidReadFrom});
        if (in.multiline) checkMultiline(*in.multiline, faults);
    } else {
        if (in.mode.empty()) {
            faults.push_back({"input.mode", ErrMissingSyslogMode});
        } else if (in.mode != "tcp" && in.mode != "udp") {
            faults.push_back({"input.mode", ErrInvalidSyslogMode});
        }
        if (in.address.empty()) {
            faults.push_back({"input.address", ErrMissingSyslogAddress});
        } else if (!isValidListenAddress(in.address)) {
            faults.push_back({"input.address", ErrInvalidSyslogAddress});
        }
    }
    if (in.tls) {
        // TLS is accepted only for syslog in tcp mode. For a file input, or for udp, it is
        // reported instead of checked.
        if (in.type != "syslog" || in.mode != "tcp") {
            faults.push_back({"input.tls", Error("input.tls applies to syslog listeners in mode tcp only")});
        } else {
            checkTls(*in.tls, "input.tls", true, faults);
        }
    }
}

// Every failure of the forwarder's own rules, in the order of the rules:
// the types, the output's fields, the input's fields, then format and parse.
Faults checkForwarder(const Forwarder& f) {
    Faults faults;
    if (f.input.type.empty()) {
        faults.push_back({"input.type", ErrMissingInputType});
    } else if (!isValidSourceType(f.input.type)) {
        faults.push_back({"input.type", ErrInvalidInputType});
    }
    if (!isValidOutputType(f.output.type)) {
        faults.push_back({"output.type", ErrInvalidOutputType});
    } else {
        // The destination is visited only when the output type is valid; the visit picks the
        // checkOutput overload matching its alternative.
        std::visit([&](const auto& out) { checkOutput(out, faults); }, f.output.destination);
    }
    checkInput(f.input, faults);
    // Only a forwarder's own proxy is checked here. The main file's proxy is checked once in
    // checkRules.
    if (const auto* own = std::get_if<ProxySettings>(&f.output.proxy)) checkProxySettings(*own, "output.proxy", faults);

    if (!isValidInputFormat(f.input.format)) faults.push_back({"input.format", ErrInvalidInputFormat});
    if (!isValidInputParse(f.input.parse)) {
        faults.push_back({"input.parse", ErrInvalidInputParse});
    } else if (f.input.parse == "json" && isValidSourceType(f.input.type) && f.input.type != "syslog" &&
               f.input.format != "syslog") {
        faults.push_back({"input.parse", ErrParseRequiresSyslog});
    }
    return faults;
}

// "256 MiB + 32 bytes"
std::string inMiB(uint64_t bytes) {
    // 268435488 bytes is 256 × 1048576 + 32, giving "256 MiB + 32 bytes".
    const uint64_t mib = bytes / (uint64_t{1024} * 1024);
    const uint64_t rest = bytes % (uint64_t{1024} * 1024);
    return rest == 0 ? fmt::format("{} MiB", mib) : fmt::format("{} MiB + {} bytes", mib, rest);
}

// The disk buffer a forwarder uses: its own size, else the main default.
std::optional<Error> checkBufferSize(const Forwarder& f, const Config& cfg) {
    const bool own = !f.output.bufferSize.empty();
    // Uses the forwarder's own size if set, else the main default; `what` says which, so the
    // message names the right key.
    const std::string& text = own ? f.output.bufferSize : cfg.defaultSourceBufferSize;
    const std::string what = own ? "output.buffer_size " + quote(text)
                                 : "default_source_buffer_size " + quote(text) + ", which this forwarder uses,";
    auto size = parseByteSize(text);
    if (!size) return makeError("{} is not a byte size ({})", what, size.error().message());
    if (*size < MinDiskBufferBytes) {
        return makeError("{} is {} bytes, below the smallest disk buffer the collector accepts: {} bytes ({})", what,
                         *size, MinDiskBufferBytes, inMiB(MinDiskBufferBytes));
    }
    return std::nullopt;
}

// Syslog listeners that cannot all be bound: one on an address and protocol
// that an earlier forwarder (in byte order of names) or the collector itself
// already listens on. Each forwarder is reported once, at its address.
void checkListeners(const Config& cfg, const ConfigPlaces& places, std::vector<Error>& problems) {
    struct Taken {
        std::string_view protocol;
        SocketAddress address;
        std::string_view text;         // the address as written
        const std::string* forwarder;  // its forwarder, or nothing for the collector's own
        std::string_view role;         // for the collector's own: which of its listeners
    };
    // By port: only listeners on one port can clash.
    std::unordered_map<uint16_t, std::vector<Taken>> taken;
    // The API address is a constant that parses, so its result is dereferenced directly. It is
    // registered first, so any tcp listener overlapping it clashes.
    const SocketAddress api = *socketAddress(product::ApiAddress);
    taken[api.port].push_back({"tcp", api, product::ApiAddress, nullptr, "API"});
    // A metrics address that is not valid has a problem of its own.
    const std::string metrics = metricsAddressOf(cfg);
    // With metrics turned off the address is empty and does not parse, so nothing is registered.
    // An invalid metrics address is reported by its own rule.
    if (const auto address = socketAddress(metrics)) {
        if (overlaps(*address, api)) {
            problems.push_back(placedError(places.main("metrics_address"),
                                           makeError("metrics_address {} overlaps the collector's API address {}: "
                                                     "both cannot be bound",
                                                     printable(metrics), product::ApiAddress)));
        }
        taken[address->port].push_back({"tcp", *address, metrics, nullptr, "metrics"});
    }
    for (const auto& [name, forwarder] : cfg.forwarders) {
        if (!forwarder || forwarder->input.type != "syslog") continue;
        const ForwarderInput& in = forwarder->input;
        if (in.mode != "tcp" && in.mode != "udp") continue;
        const auto address = socketAddress(in.address);
        // The systemd forms are not socket addresses and are never compared.
        if (!address) continue;  // refused by its own rule, or passed by systemd
        std::vector<Taken>& onPort = taken[address->port];
        for (const Taken& t : onPort) {
            if (t.protocol != in.mode || !overlaps(t.address, *address)) continue;
            std::string other;
            if (t.forwarder != nullptr) {
                other = "the address " + printable(t.text) + " of forwarder " + quote(*t.forwarder);
            } else {
                other = fmt::format("the collector's {} address {}", t.role, printable(t.text));
            }
            problems.push_back(placedError(
                places.forwarder(name, "input.address"),
                forwarderValidationError(name, makeError("input.address {} ({}) overlaps {}: both cannot be bound",
                                                         printable(in.address), in.mode, other))));
            // Reports only the first clash for this forwarder.
            break;
        }
        // Added even after a clash, so a later forwarder on the same address names this one. &name
        // points at a key of cfg.forwarders, which is not changed during the loop.
        onPort.push_back({in.mode, *address, in.address, &name, {}});
    }
}

// A journal input without filters ships every entry of every service and of
// the kernel; read from the beginning, it starts with the whole current boot.
void journalWarnings(const Config& cfg, const ConfigPlaces& places, std::vector<ConfigWarning>& out) {
    for (const auto& [name, fwd] : cfg.forwarders) {
        if (!fwd || fwd->input.kind() != InputKind::Journald) continue;
        const ForwarderInput& in = fwd->input;
        // Exclude lists alone do not quiet the warning; only units or matches do.
        if (!in.units.empty() || !in.matches.empty()) continue;
        out.push_back({places.forwarder(name, "input.type"),
                       fmt::format("forwarder {}: a journald input with no units and no matches ships every entry of "
                                   "the journal (every service and the kernel); name units or matches to ship less",
                                   quote(name))});
        // The second warning comes only together with the first, and only for read_from:
        // beginning.
        if (readFromOf(in.readFrom) == ReadFrom::Beginning) {
            out.push_back({places.forwarder(name, "input.read_from"),
                           fmt::format("forwarder {}: read_from: beginning without units or matches ships the whole "
                                       "journal of the current boot on the first start",
                                       quote(name))});
        }
    }
}

std::vector<Error> errorsOf(const Faults& faults) {
    std::vector<Error> out;
    // The field paths are dropped, leaving messages only.
    for (const Fault& f : faults) out.push_back(f.err);
    return out;
}

}  // namespace

// A letter, then at most 63 letters, digits, '_' or '-'.
bool isValidForwarderName(std::string_view name) {
    // At most 64 characters in all. "web-1" passes; "1web" and "" fail.
    if (name.empty() || name.size() > 64 || !isLetter(name.front())) return false;
    return std::all_of(name.begin() + 1, name.end(),
                       [](char c) { return isLetter(c) || isDigit(c) || c == '_' || c == '-'; });
}

std::string metricsAddressOf(const Config& cfg) {
    // "off" gives an empty string, an empty setting gives DefaultMetricsAddress, and anything else
    // is returned as given.
    if (cfg.metricsAddress == product::MetricsOff) return {};
    return cfg.metricsAddress.empty() ? std::string(product::DefaultMetricsAddress) : cfg.metricsAddress;
}

bool isValidListenAddress(std::string_view address) {
    if (address == "systemd") return true;
    if (address.starts_with("systemd#")) {
        // N runs from 1 to UINT32_MAX; "systemd#0" and "systemd#" are refused.
        auto n = decimal(address.substr(8), UINT32_MAX);
        return n && *n >= 1;
    }
    return socketAddress(address).has_value();
}

std::optional<SocketAddress> socketAddress(std::string_view address) {
    std::string_view host;
    std::string_view rest;
    int family = AF_INET;
    uint32_t scope = 0;
    // The bracketed form is IPv6, optionally with a numeric scope after '%'.
    if (address.starts_with('[')) {
        const size_t close = address.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = address.substr(1, close - 1);
        rest = address.substr(close + 1);
        family = AF_INET6;
        // A numeric scope may follow the address: [fe80::1%2]:514.
        if (const size_t pct = host.find('%'); pct != std::string_view::npos) {
            auto n = decimal(host.substr(pct + 1), UINT32_MAX);
            if (!n) return std::nullopt;
            scope = static_cast<uint32_t>(*n);
            host = host.substr(0, pct);
        }
    } else {
        // The last colon separates the port. An unbracketed IPv6 such as "::1:514" leaves "::1" as
        // the host, which IPv4 parsing refuses.
        const size_t colon = address.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = address.substr(0, colon);
        rest = address.substr(colon);
    }
    // Anything after ']' must start with ':', so "[::1]" and "[::1]514" are refused.
    if (!rest.starts_with(':')) return std::nullopt;
    auto port = decimal(rest.substr(1), 65535);
    // Port 0 is refused here, although checkOutputUrl accepts it.
    if (!port || *port == 0) return std::nullopt;
    SocketAddress out;
    out.port = static_cast<uint16_t>(*port);
    if (family == AF_INET) {
        // The IPv4 address fills the last four bytes and bytes 10 and 11 are set to 0xFF. That is
        // its IPv4-mapped form, so the same address written either way compares equal.
        if (inet_pton(AF_INET, std::string(host).c_str(), out.bytes.data() + 12) != 1) return std::nullopt;
        out.bytes[10] = out.bytes[11] = 0xFF;  // kept as IPv4-mapped, as Linux compares them
        out.ipv4 = true;
        return out;
    }
    if (inet_pton(AF_INET6, std::string(host).c_str(), out.bytes.data()) != 1) return std::nullopt;
    constexpr std::array<uint8_t, 12> MappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    out.ipv4 = std::equal(MappedPrefix.begin(), MappedPrefix.end(), out.bytes.begin());
    out.scope = scope;
    return out;
}

namespace {

bool isWildcard(const SocketAddress& a) {
    const auto from = a.bytes.begin() + (a.ipv4 ? 12 : 0);
    return std::all_of(from, a.bytes.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

bool overlaps(const SocketAddress& a, const SocketAddress& b) {
    if (a.port != b.port) return false;
    if (a.ipv4 == b.ipv4) return isWildcard(a) || isWildcard(b) || (a.bytes == b.bytes && a.scope == b.scope);
    // An IPv6 wildcard also takes IPv4 (net.ipv6.bindv6only is 0 unless
    // the host changed it, and the collector does not set IPV6_V6ONLY).
    const SocketAddress& v6 = a.ipv4 ? b : a;
    // Across families only the IPv6 wildcard takes the other. An IPv4 wildcard does not cover IPv6
    // addresses.
    return isWildcard(v6);
}

Status checkOutputUrl(std::string_view url) {
    for (unsigned char c : url) {
        // Any byte that is a space, a control or non-ASCII fails the whole URL before any parsing.
        if (c <= 0x20 || c >= 0x7f) return fail(ErrInvalidOutputUrlChars);
    }
    const size_t sep = url.find("://");
    if (sep == std::string_view::npos) return fail(ErrInvalidOutputUrlScheme);
    const std::string_view scheme = url.substr(0, sep);
    if (!equalsIgnoreCase(scheme, "http") && !equalsIgnoreCase(scheme, "https")) {
        return fail(ErrInvalidOutputUrlScheme);
    }
    std::string_view authority = url.substr(sep + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);

    std::string_view host;
    std::string_view rest;
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return fail(ErrMissingOutputUrlHost);
        host = authority.substr(1, close - 1);
        rest = authority.substr(close + 1);
    } else {
        // Without brackets the first colon starts the port.
        const size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    if (host.empty()) return fail(ErrMissingOutputUrlHost);
    if (!rest.empty()) {
        if (!rest.starts_with(':')) return fail(ErrInvalidOutputUrlPort);
        // A bare "host:" with no digits passes, and the port range includes 0.
        if (rest.size() > 1 && !decimal(rest.substr(1), 65535)) return fail(ErrInvalidOutputUrlPort);
    }
    return {};
}

Status validateAuthConfig(const std::optional<SourceAuthConfig>& auth) {
    // The checks run in order, so a missing type is reported before any token check.
    if (!auth) return fail(Error("auth configuration is required"));
    if (auth->type.empty()) return fail(Error("auth type is required (bearer)"));
    if (auth->type == AuthTypeBearer) {
        if (auth->token.empty()) return fail(Error("bearer auth requires token"));
        return {};
    }
    return fail(makeError("unknown auth type: {}", auth->type));
}

Status Forwarder::validate() {
    // Defaults are filled first so that they are checked too. Faults are returned without places,
    // as messages only.
    fillDefaults(*this);
    const Faults faults = checkForwarder(*this);
    if (faults.empty()) return {};
    return fail(combineProblems(errorsOf(faults)));
}

// With empty ConfigPlaces, problems carry no file locations.
Status Config::validate() { return checkConfig(*this, ConfigPlaces{}); }

Status checkConfig(Config& cfg, const ConfigPlaces& places, const CheckOptions& options) {
    // fillDefaults changes cfg, so checkConfig takes it by non-const reference; checkRules then
    // works on the filled copy.
    fillDefaults(cfg);
    return checkRules(cfg, places, options);
}

Status checkRules(const Config& cfg, const ConfigPlaces& places, const CheckOptions& options) {
    std::vector<Error> problems;
    // Places a main-file problem at its key.
    auto atMain = [&](std::string_view field, const Error& err) {
        problems.push_back(placedError(places.main(field), err));
    };

    if (!isValidLogLevel(cfg.logLevel)) atMain("log_level", ErrInvalidLogLevel);

    if (!isValidLogFormat(cfg.logFormat)) atMain("log_format", ErrInvalidLogFormat);

    if (cfg.concurrency < 1 || cfg.concurrency > 100) atMain("concurrency", ErrInvalidConcurrency);

    // An address the collector binds itself: numeric, with a port; the
    // socket activation forms of the listeners do not apply.
    if (!cfg.metricsAddress.empty() && cfg.metricsAddress != product::MetricsOff &&
        (cfg.metricsAddress.starts_with("systemd") || !isValidListenAddress(cfg.metricsAddress))) {
        // metrics_address is bound by the collector itself, so neither "systemd" form is accepted
        // even though listeners accept them.
        atMain("metrics_address", ErrInvalidMetricsAddress);
    }

    if (cfg.proxy) {
        Faults proxyFaults;
        checkProxySettings(*cfg.proxy, "proxy", proxyFaults);
        // Proxy faults keep their dotted field ("proxy.http") and are placed in the main file.
        for (const Fault& f : proxyFaults) atMain(f.field, f.err);
    }

    if (cfg.forwarders.empty() && !options.forwardersMayBeMissing) atMain("forwarders", ErrNoForwarders);

    // std::map holds the names in ascending byte order.
    for (const auto& [name, forwarder] : cfg.forwarders) {
        auto at = [&](std::string_view field, Error err) {
            problems.push_back(
                placedError(places.forwarder(name, field), forwarderValidationError(name, std::move(err))));
        };
        // Every name rule runs, so one name can raise several problems.
        if (!isValidForwarderName(name)) at("", ErrInvalidForwarderName);
        if (name.starts_with(product::SinkPrefix)) at("", ErrReservedForwarderName);
        if (name.starts_with(product::MetricsPrefix)) at("", ErrReservedMetricsName);
        // The collector knows every component by one id: a forwarder's name
        // must not be the id of another forwarder's syslog parsing step.
        if (name.starts_with(product::SyslogTransformPrefix)) {
            // Forwarder "parse_syslog_web" is refused only when a forwarder "web" exists and has a
            // syslog parsing step.
            const std::string other = name.substr(product::SyslogTransformPrefix.size());
            auto it = cfg.forwarders.find(other);
            if (it != cfg.forwarders.end() && it->second && hasSyslogTransform(it->second->input)) {
                at("", makeError("the name is also the id of the syslog parsing step of forwarder {} in the "
                                 "generated configuration (rename one of the two)",
                                 quote(other)));
            }
        }
        // An empty forwarder is reported after its name checks, and its other checks are skipped.
        if (!forwarder) {
            at("", ErrEmptyForwarder);
            continue;
        }
        for (Fault& fault : checkForwarder(*forwarder)) at(fault.field, std::move(fault.err));
        if (auto err = checkBufferSize(*forwarder, cfg)) {
            // A default that is at fault is pointed at in the main file.
            const Place place = forwarder->output.bufferSize.empty() ? places.main("default_source_buffer_size")
                                                                     : places.forwarder(name, "output.buffer_size");
            // A faulty default is reported once for each forwarder that uses it.
            problems.push_back(placedError(place, forwarderValidationError(name, std::move(*err))));
        }
    }
    // Listener clashes need every forwarder, so they are checked after the loop.
    checkListeners(cfg, places, problems);
    // Warnings are gathered only when the caller passes a vector, whether or not errors were
    // found.
    if (options.warnings != nullptr) journalWarnings(cfg, places, *options.warnings);
    if (problems.empty()) return {};
    return fail(combineProblems(std::move(problems)));
}

Error forwarderNotFound(std::string_view name, const ForwarderMap& forwarders) {
    std::string message = "forwarder " + quote(name) + " not found";
    if (forwarders.empty()) return Error(message + " (no forwarders are configured)");
    std::string closest;
    // Only names within edit distance 2 are suggested. On a tie the first name in map order is
    // kept: "web1" suggests "web".
    size_t best = 3;
    for (const auto& entry : forwarders) {
        const size_t d = editDistance(name, entry.first);
        if (d < best) {
            best = d;
            closest = entry.first;
        }
    }
    if (best < 3) message += " (did you mean " + quote(closest) + "?)";
    // Every configured name is listed, with singular or plural wording to match.
    message += forwarders.size() == 1 ? "; the one configured is " : "; those configured are ";
    bool first = true;
    for (const auto& entry : forwarders) {
        message += (first ? "" : ", ") + quote(entry.first);
        first = false;
    }
    return Error(message);
}

}  // namespace mlf
