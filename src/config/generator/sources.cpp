#include "config/generator/sources.h"

namespace mlf {

Result<VectorSource> buildSourceConfig(const Forwarder& fwd) {
    const ForwarderInput& input = fwd.Input;
    if (input.Type == "file") return VectorSource(buildFileSourceConfig(input));
    if (input.Type == "syslog") {
        if (input.Parse == "json") return VectorSource(buildSyslogSourceConfig(input));
        return VectorSource(buildSocketSourceConfig(input));
    }
    return fail(makeError("unsupported source type: {}", input.Type));
}

VectorFileSourceConfig buildFileSourceConfig(const ForwarderInput& input) {
    VectorFileSourceConfig source;
    source.Type = "file";
    source.Include = {input.Path};
    source.Exclude = input.Excludes;
    source.ReadFrom = input.ReadFrom.empty() ? "end" : input.ReadFrom;
    return source;
}

VectorSyslogSourceConfig buildSyslogSourceConfig(const ForwarderInput& input) {
    VectorSyslogSourceConfig source;
    source.Type = "syslog";
    source.Mode = input.Mode;
    source.Address = input.Address;
    source.MaxLength = defaultSyslogMaxLength;
    return source;
}

VectorSocketSourceConfig buildSocketSourceConfig(const ForwarderInput& input) {
    VectorSocketSourceConfig source;
    source.Type = "socket";
    source.Mode = input.Mode;
    source.Address = input.Address;
    source.Decoding.Codec = "bytes";
    if (input.Mode == "tcp") {
        // The collector reads the line limit of newline framing only from
        // its own nested record.
        VectorSocketFramingConfig framing;
        framing.Method = "newline_delimited";
        framing.NewlineDelimited = VectorNewlineDelimitedConfig{defaultSyslogMaxLength};
        source.Framing = std::move(framing);
    } else if (input.Mode == "udp") {
        source.MaxLength = defaultSyslogMaxLength;
    }
    return source;
}

}  // namespace mlf
