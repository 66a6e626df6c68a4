#include "config/generator/sources.h"

namespace mlf {

Result<VectorSource> buildSourceConfig(const Forwarder& fwd) {
    const ForwarderInput& input = fwd.input;
    if (input.type == "file") return VectorSource(buildFileSourceConfig(input));
    if (input.type == "syslog") {
        if (input.parse == "json") return VectorSource(buildSyslogSourceConfig(input));
        return VectorSource(buildSocketSourceConfig(input));
    }
    return fail(makeError("unsupported source type: {}", input.type));
}

VectorFileSourceConfig buildFileSourceConfig(const ForwarderInput& input) {
    VectorFileSourceConfig source;
    source.type = "file";
    source.include = {input.path};
    source.exclude = input.excludes;
    source.readFrom = input.readFrom.empty() ? "end" : input.readFrom;
    return source;
}

VectorSyslogSourceConfig buildSyslogSourceConfig(const ForwarderInput& input) {
    VectorSyslogSourceConfig source;
    source.type = "syslog";
    source.mode = input.mode;
    source.address = input.address;
    source.maxLength = defaultSyslogMaxLength;
    return source;
}

VectorSocketSourceConfig buildSocketSourceConfig(const ForwarderInput& input) {
    VectorSocketSourceConfig source;
    source.type = "socket";
    source.mode = input.mode;
    source.address = input.address;
    source.decoding.codec = "bytes";
    if (input.mode == "tcp") {
        // The collector reads the line limit of newline framing only from
        // its own nested record.
        VectorSocketFramingConfig framing;
        framing.method = "newline_delimited";
        framing.newlineDelimited = VectorNewlineDelimitedConfig{defaultSyslogMaxLength};
        source.framing = std::move(framing);
    } else if (input.mode == "udp") {
        source.maxLength = defaultSyslogMaxLength;
    }
    return source;
}

}  // namespace mlf
