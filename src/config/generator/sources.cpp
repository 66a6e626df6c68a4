/*
 * Turns a forwarder's input into the source record for its kind. buildSourceConfig checks the kind
 * and hands off to the file, syslog, socket or journald builder; the two listener kinds share a
 * template that fills type, mode and address and adds TLS only for TCP. Key pass phrases go
 * through the caller's SecretRefs, so one held in a file registers its backend there. The journald
 * builder also derives journalctl arguments from the units and matches it includes.
 */
#include "config/generator/sources.h"

#include <algorithm>

#include "config/defaults.h"
#include "config/journal_names.h"
#include "config/validate.h"

namespace mlf {
namespace {

// A source that listens where the input says: its type, mode and address.
template <typename Source>
Source listener(const char* type, const ForwarderInput& input, SecretRefs& refs) {
    Source source;
    source.type = type;
    source.mode = input.mode;
    source.address = input.address;
    // UDP listeners never get a TLS block, even when TLS settings are present.
    if (input.mode == "tcp") source.tls = buildListenerTls(input.tls, refs);
    return source;
}

}  // namespace

std::optional<VectorTlsConfig> buildListenerTls(const std::optional<TlsSettings>& tls, SecretRefs& refs) {
    if (!tls) return std::nullopt;
    VectorTlsConfig out;
    // Having settings is what turns TLS on for a listener, so enabled is set explicitly.
    out.enabled = true;
    out.caFile = tls->caFile;
    out.crtFile = tls->certFile;
    out.keyFile = tls->keyFile;
    if (tls->keyPass) out.keyPass = refs.textOf(*tls->keyPass);
    // Copied as an optional: unset stays unset rather than becoming false.
    out.verifyCertificate = tls->verifyCertificate;
    return out;
}

Result<VectorSource> buildSourceConfig(const Forwarder& fwd, SecretRefs& refs) {
    const ForwarderInput& input = fwd.input;
    const std::optional<InputKind> kind = input.kind();
    // An unknown type fails before the switch, quoting input.type.
    if (!kind) return fail(makeError("unsupported source type: {}", input.type));
    switch (*kind) {
        case InputKind::File: return VectorSource(buildFileSourceConfig(input));
        case InputKind::Syslog:
            // Only parse "json" gets the syslog source; any other parse value reads raw bytes
            // through a socket source.
            if (input.parse == "json") return VectorSource(buildSyslogSourceConfig(input, refs));
            return VectorSource(buildSocketSourceConfig(input, refs));
        // Breaking out lets the switch name every kind while the function still returns after it.
        case InputKind::Journald: break;
    }
    return VectorSource(buildJournaldSourceConfig(input));
}

VectorFileSourceConfig buildFileSourceConfig(const ForwarderInput& input) {
    VectorFileSourceConfig source;
    source.type = "file";
    source.include = {input.path};
    source.exclude = input.excludes;
    source.readFrom = readFromOf(input);
    if (input.multiline) {
        const MultilineInput& m = *input.multiline;
        VectorMultilineConfig multiline;
        multiline.startPattern = m.startPattern;
        multiline.conditionPattern = m.conditionPattern;
        // When multilineModeOf gives no mode, HaltBefore's name is written, so an unrecognized
        // mode does not fail the source.
        multiline.mode = std::string(multilineModeName(multilineModeOf(m.mode).value_or(MultilineMode::HaltBefore)));
        multiline.timeoutMs = timeoutMsOf(m);
        source.multiline = std::move(multiline);
    }
    return source;
}

VectorJournaldSourceConfig buildJournaldSourceConfig(const ForwarderInput& input) {
    VectorJournaldSourceConfig source;
    source.type = "journald";
    // Units are expanded by fullUnitName before being stored, so the journalctl arguments built
    // below see the same names.
    for (const std::string& unit : input.units) source.includeUnits.push_back(fullUnitName(unit));
    for (const std::string& unit : input.excludeUnits) source.excludeUnits.push_back(fullUnitName(unit));
    source.includeMatches = input.matches;
    source.excludeMatches = input.excludeMatches;
    // Entries of earlier boots are never read: with systemd 250 to 257 the
    // collector refuses to build the source when this is false.
    source.currentBootOnly = true;
    // Without a cursor kept from an earlier run, the first start reads from
    // now on, unless the beginning of this boot was asked for.
    source.sinceNow = readFromOf(input.readFrom) != ReadFrom::Beginning;
    source.journalDirectory = input.journalDirectory;
    // Only the included units and matches become journalctl arguments; exclusions are not passed
    // on.
    source.extraArgs = journalctlMatches(source.includeUnits, source.includeMatches);
    return source;
}

std::vector<std::string> journalctlMatches(const std::vector<std::string>& units, const VectorJournalMatches& matches) {
    // Copied so the caller's matches stay unchanged.
    VectorJournalMatches all = matches;
    for (const std::string& unit : units) {
        // operator[] creates the unit field's group on first use; a unit already listed, whether
        // from the matches or an earlier unit, is not added twice.
        std::vector<std::string>& values = all[std::string(JournalUnitField)];
        if (std::find(values.begin(), values.end(), unit) == values.end()) values.push_back(unit);
    }
    std::vector<std::string> args;
    // Example: groups A:[x,y] and B:[z] give "A=x", "A=y", "+", "B=z", in the order
    // VectorJournalMatches iterates; no units and no matches give an empty list.
    for (const auto& [field, values] : all) {
        // "+" goes only between groups, never first or last.
        if (!args.empty()) args.emplace_back("+");
        for (const std::string& value : values) args.push_back(field + "=" + value);
    }
    return args;
}

VectorSyslogSourceConfig buildSyslogSourceConfig(const ForwarderInput& input, SecretRefs& refs) {
    auto source = listener<VectorSyslogSourceConfig>("syslog", input, refs);
    source.maxLength = DefaultSyslogMaxLength;
    return source;
}

VectorSocketSourceConfig buildSocketSourceConfig(const ForwarderInput& input, SecretRefs& refs) {
    auto source = listener<VectorSocketSourceConfig>("socket", input, refs);
    // The bytes codec keeps each message as received.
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
