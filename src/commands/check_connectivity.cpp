// check-connectivity: probes the destination of every forwarder (or of the
// one named) and prints a report.
#include <chrono>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/probe.h"
#include "api/s3/s3.h"
#include "commands/handlers.h"
#include "config/generator/sinks.h"
#include "config/loader.h"
#include "config/validate.h"
#include "types/auth.h"
#include "util/duration.h"
#include "util/in_order.h"
#include "util/overloaded.h"
#include "util/quote.h"
#include "util/redact.h"
#include "util/strings.h"

namespace mlf::commands {
namespace {

// Probes run side by side, at most this many at a time; the report still
// reads in name order.
constexpr size_t MaxProbesAtOnce = 16;

struct Limits {
    http::Options http;
    std::chrono::milliseconds s3;
};

// What one forwarder's test found: its outcome, and for HTTPS what the
// server's certificate says.
struct Outcome {
    Status status;
    std::optional<http::CertificateFacts> certificate;
};

// The proxy the collector takes for `url` under these settings: the https
// one for https:// destinations, the http one for the others, none when that
// one is not set.
Result<http::Proxy> proxyFor(std::string_view url, const ProxySettings* proxy) {
    if (proxy == nullptr) return http::Proxy{};
    const bool secure = url.size() >= 8 && equalsIgnoreCase(url.substr(0, 8), "https://");
    const std::optional<SecretSource>& source = secure ? proxy->https : proxy->http;
    if (!source) return http::Proxy{};
    http::Proxy out;
    out.url = TRY_WRAP(resolveSecret(*source), "proxy URL");
    for (const std::string& entry : proxy->noProxy) out.noProxy += (out.noProxy.empty() ? "" : ",") + entry;
    return out;
}

// The exchange settings of the sink the collector would run: the same
// authorities, client certificate and key, checks, server name and proxy.
Result<http::Options> sinkOptions(const Limits& limits, const HttpOutput& output, const ProxySettings* proxy) {
    http::Options options = limits.http;
    options.proxy = TRY(proxyFor(output.url, proxy));
    if (!output.tls) return options;
    const TlsSettings& tls = *output.tls;
    options.tls.caFile = tls.caFile;
    options.tls.certFile = tls.certFile;
    options.tls.keyFile = tls.keyFile;
    options.tls.serverName = tls.serverName;
    if (tls.keyPass) options.tls.keyPass = TRY_WRAP(resolveSecret(*tls.keyPass), "output.tls.key_pass");
    const bool globalVerify = limits.http.verifyTls;
    if (tls.verifyCertificate) options.verifyTls = *tls.verifyCertificate;
    // As the generated sink has it: a forwarder that verifies under the
    // global default of not verifying checks the host name too.
    options.verifyHostname = tls.verifyHostname.value_or(
        tls.verifyCertificate && *tls.verifyCertificate && !globalVerify ? true : options.verifyTls);
    return options;
}

// The lines after "Success" for a certificate: subject, issuer, expiry.
std::string certificateLines(const http::CertificateFacts& facts) {
    std::string out =
        fmt::format("    Certificate: {}\n    Issuer:      {}\n", printable(facts.subject), printable(facts.issuer));
    // Whole days, as a person counts them on a calendar of days passed.
    constexpr long Day = 86400;
    const auto seconds = api::secondsUntil(facts.expireDate, std::time(nullptr));
    if (!seconds) return out + fmt::format("    Expires:     {}\n", printable(facts.expireDate));
    if (*seconds < 0) {
        return out + fmt::format("    Expired:     {} day(s) ago ({})\n", -*seconds / Day, printable(facts.expireDate));
    }
    return out + fmt::format("    Expires:     in {} day(s) ({})\n", *seconds / Day, printable(facts.expireDate));
}

// The line that opens a forwarder's block. Names, addresses and buckets are
// configuration text, printed escaped like everything from outside; a URL's
// credentials and query are not shown.
std::string headLine(const std::string& name, const ForwarderOutput& output) {
    return std::visit(Overloaded{
                          [&](const HttpOutput& http) {
                              return fmt::format("[{}] {}\n", printable(name), printable(redactUrl(http.url)));
                          },
                          [&](const S3Output& s3) {
                              return fmt::format("[{}] s3://{} ({})\n", printable(name), printable(s3.bucket),
                                                 printable(s3.region));
                          },
                      },
                      output.destination);
}

Status probe(const Limits& limits, const HttpOutput& output, const ProxySettings* proxy,
             std::optional<http::CertificateFacts>& certificate) {
    std::optional<SourceAuthConfig> auth = output.auth;  // resolved on a copy
    if (auth) TRY(resolveAuthFromEnv(&*auth));
    const http::Options options = TRY(sinkOptions(limits, output, proxy));
    Status sent = api::sendEvent(output.url, auth ? &*auth : nullptr, "{}", options, &certificate);
    if (sent || options.proxy.url.empty()) return sent;
    // The library may name the proxy in its reasons: never its credentials.
    std::vector<std::string> secrets{options.proxy.url};
    if (std::string_view info = userInfoOf(options.proxy.url); !info.empty()) {
        secrets.emplace_back(info);
        if (const size_t colon = info.find(':'); colon != std::string_view::npos && colon + 1 < info.size()) {
            secrets.emplace_back(info.substr(colon + 1));
        }
    }
    return fail(Error(redact(sent.error().message(), secrets)));
}

Status probe(const Limits& limits, const S3Output& output, const ProxySettings* proxy,
             std::optional<http::CertificateFacts>&) {
    const http::Proxies through{TRY(proxyFor("http://", proxy)), TRY(proxyFor("https://", proxy))};
    return api::checkS3Connectivity(output.bucket, output.region, limits.s3, through);
}

// The outcome of one forwarder's test. Runs on a worker thread: it only
// reads the configuration and writes nothing.
Outcome probe(const Limits& limits, const ForwarderOutput& output, const Config& cfg) {
    Outcome outcome;
    const ProxySettings* proxy = effectiveProxy(output.proxy, cfg.proxy);
    outcome.status =
        std::visit([&](const auto& destination) { return probe(limits, destination, proxy, outcome.certificate); },
                   output.destination);
    return outcome;
}

// The proxy a forwarder's test goes through, shown without credentials; empty for none.
std::string proxyLine(const ForwarderOutput& output, const Config& cfg) {
    const ProxySettings* proxy = effectiveProxy(output.proxy, cfg.proxy);
    if (proxy == nullptr) return {};
    const auto* http = std::get_if<HttpOutput>(&output.destination);
    const std::string url = http != nullptr ? http->url : "https://";
    const bool secure = url.size() >= 8 && equalsIgnoreCase(std::string_view(url).substr(0, 8), "https://");
    const std::optional<SecretSource>& source = secure ? proxy->https : proxy->http;
    if (!source) return {};
    const std::string* text = source->written();
    const std::string shown = text != nullptr ? redactUrl(*text) : describeSecret(*source);
    return fmt::format("    Through proxy {}\n", printable(shown));
}

Result<std::optional<std::chrono::milliseconds>> parseTimeoutFlag(const std::string& text) {
    if (text.empty()) return std::nullopt;
    auto parsed = parseDuration(text);
    if (!parsed) return fail(wrapf(parsed.error(), "invalid value {} for flag {}", quote(text), quote("--timeout")));
    return *parsed;
}

// The names to test: those asked for (each must be configured; one not
// configured fails before any test), else every forwarder; in byte order,
// each once.
Result<std::vector<std::string>> chosenNames(const std::vector<std::string>& asked, const ForwarderMap& forwarders) {
    std::set<std::string> names;
    for (const std::string& name : asked) {
        if (name.empty()) continue;
        if (!forwarders.contains(name)) return fail(forwarderNotFound(name, forwarders));
        names.insert(name);
    }
    if (names.empty()) {
        for (const auto& entry : forwarders) names.insert(entry.first);
    }
    return std::vector<std::string>(names.begin(), names.end());
}

}  // namespace

Status runCheckConnectivity(const product::Places& places, const std::vector<std::string>& forwarders,
                            const std::string& timeout, std::ostream& out) {
    // Every line is flushed at once, so that a slow probe shows the progress so far.
    auto emit = [&out](std::string_view text) { out << text << std::flush; };
    const std::optional<std::chrono::milliseconds> limit = TRY(parseTimeoutFlag(timeout));
    auto cfg = load(places.configDir());
    if (!cfg) return fail(wrap(cfg.error(), "failed to load config"));
    const Limits limits{api::httpProbeOptions(cfg->insecureSkipVerify, limit.value_or(api::HttpProbeTimeout)),
                        limit.value_or(api::S3ProbeTimeout)};
    const std::vector<std::string> names = TRY(chosenNames(forwarders, cfg->forwarders));

    emit(fmt::format("Testing connectivity to {} destination(s)...\n\n", names.size()));
    int succeeded = 0;
    int failed = 0;
    const auto output = [&](size_t i) -> const std::optional<Forwarder>& { return cfg->forwarders.at(names[i]); };
    runInOrder<Outcome>(
        names.size(), MaxProbesAtOnce,
        [&](size_t i) -> Outcome {
            const std::optional<Forwarder>& fwd = output(i);
            return fwd ? probe(limits, fwd->output, *cfg) : Outcome{fail(Error("forwarder has no configuration")), {}};
        },
        [&](size_t i) {
            if (const std::optional<Forwarder>& fwd = output(i)) {
                emit(headLine(names[i], fwd->output));
                emit(proxyLine(fwd->output, *cfg));
            }
        },
        [&](size_t, Outcome&& outcome) {
            const Status& st = outcome.status;
            if (st) {
                emit("    Success\n");
                if (outcome.certificate) emit(certificateLines(*outcome.certificate));
                emit("\n");
                ++succeeded;
            } else {
                // The message may quote a peer's answer: escaped, so that no
                // answer moves the cursor or forges a line.
                emit(fmt::format("    Failed: {}\n\n", printable(st.error().message())));
                ++failed;
            }
        });
    emit(fmt::format("Summary:\n  Success: {}\n  Failed:  {}\n", succeeded, failed));
    if (failed > 0) return fail(makeError("connectivity test failed for {} forwarder(s)", failed));
    return {};
}

}  // namespace mlf::commands
