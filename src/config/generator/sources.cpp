#include "config/generator/sources.h"

#include "config/defaults.h"

namespace mlf {
namespace {

// A source that listens where the input says: its type, mode and address.
template <typename Source>
Source listener(const char* type, const ForwarderInput& input, SecretRefs& refs) {
    Source source;
    source.type = type;
    source.mode = input.mode;
    source.address = input.address;
    if (input.mode == "tcp") source.tls = buildListenerTls(input.tls, refs);
    return source;
}

}  // namespace

std::optional<VectorTlsConfig> buildListenerTls(const std::optional<TlsSettings>& tls, SecretRefs& refs) {
    if (!tls) return std::nullopt;
    VectorTlsConfig out;
    out.enabled = true;
    out.caFile = tls->caFile;
    out.crtFile = tls->certFile;
    out.keyFile = tls->keyFile;
    if (tls->keyPass) out.keyPass = refs.textOf(*tls->keyPass);
    out.verifyCertificate = tls->verifyCertificate;
    return out;
}

Result<VectorSource> buildSourceConfig(const Forwarder& fwd, SecretRefs& refs) {
    const ForwarderInput& input = fwd.input;
    if (input.type == "file") return VectorSource(buildFileSourceConfig(input));
    if (input.type == "syslog") {
        if (input.parse == "json") return VectorSource(buildSyslogSourceConfig(input, refs));
        return VectorSource(buildSocketSourceConfig(input, refs));
    }
    return fail(makeError("unsupported source type: {}", input.type));
}

VectorFileSourceConfig buildFileSourceConfig(const ForwarderInput& input) {
    VectorFileSourceConfig source;
    source.type = "file";
    source.include = {input.path};
    source.exclude = input.excludes;
    source.readFrom = readFromOf(input);
    return source;
}

VectorSyslogSourceConfig buildSyslogSourceConfig(const ForwarderInput& input, SecretRefs& refs) {
    auto source = listener<VectorSyslogSourceConfig>("syslog", input, refs);
    source.maxLength = DefaultSyslogMaxLength;
    return source;
}

VectorSocketSourceConfig buildSocketSourceConfig(const ForwarderInput& input, SecretRefs& refs) {
    auto source = listener<VectorSocketSourceConfig>("socket", input, refs);
    source.decoding.codec = "bytes";
    if (input.mode == "tcp") {
        // The collector reads the line limit of newline framing only from
        // its own nested record.
        VectorSocketFramingConfig framing;
        framing.method = "newline_delimited";
        framing.newlineDelimited = VectorNewlineDelimitedConfig{DefaultSyslogMaxLength};
        source.framing = std::move(framing);
    } else if (input.mode == "udp") {
        source.maxLength = DefaultSyslogMaxLength;
    }
    return source;
}

}  // namespace mlf
