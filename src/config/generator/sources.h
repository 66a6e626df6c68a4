// The sources that read a forwarder's input.
#pragma once

#include "config/generator/document.h"
#include "config/generator/secrets.h"
#include "config/models.h"

namespace mlf {

// Vector refuses lines longer than this on syslog and socket sources.
inline constexpr int64_t DefaultSyslogMaxLength = 102400;

// A file source for input type "file"; a syslog source for "syslog" with
// parse "json"; a socket source for other syslog inputs; a journald source
// for "journald". Any other type fails with "unsupported source type: <type>".
// A listener's key pass phrase read from a file becomes a reference in `refs`.
Result<VectorSource> buildSourceConfig(const Forwarder& fwd, SecretRefs& refs);

VectorFileSourceConfig buildFileSourceConfig(const ForwarderInput& input);
VectorSyslogSourceConfig buildSyslogSourceConfig(const ForwarderInput& input, SecretRefs& refs);
VectorSocketSourceConfig buildSocketSourceConfig(const ForwarderInput& input, SecretRefs& refs);
VectorJournaldSourceConfig buildJournaldSourceConfig(const ForwarderInput& input);

// The TLS block of a TCP listener: enabled, its certificate and key, the
// authorities of client certificates and whether it requires them.
std::optional<VectorTlsConfig> buildListenerTls(const std::optional<TlsSettings>& tls, SecretRefs& refs);
// The entries a journal source reads, as journalctl's own matches: one group
// per field, "FIELD=value" for each of its values, the groups joined by "+"
// (an entry matches when any field has one of its values, as the collector
// filters them too). The collector keeps its place only after an entry it
// ships, so journalctl filtering at the source keeps a quiet source's place
// current instead of re-reading all that was filtered out since. Empty when
// every entry is read.
std::vector<std::string> journalctlMatches(const std::vector<std::string>& units, const VectorJournalMatches& matches);

}  // namespace mlf
