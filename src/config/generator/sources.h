// The sources that read a forwarder's input.
#pragma once

#include "config/generator/document.h"
#include "config/generator/secrets.h"
#include "config/models.h"

namespace mlf {

// Vector refuses lines longer than this on syslog and socket sources.
inline constexpr int64_t DefaultSyslogMaxLength = 102400;

// A file source for input type "file"; a syslog source for "syslog" with
// parse "json"; a socket source for other syslog inputs. Any other type fails
// with "unsupported source type: <type>". A listener's key pass phrase read
// from a file becomes a reference in `refs`.
Result<VectorSource> buildSourceConfig(const Forwarder& fwd, SecretRefs& refs);

VectorFileSourceConfig buildFileSourceConfig(const ForwarderInput& input);
VectorSyslogSourceConfig buildSyslogSourceConfig(const ForwarderInput& input, SecretRefs& refs);
VectorSocketSourceConfig buildSocketSourceConfig(const ForwarderInput& input, SecretRefs& refs);

// The TLS block of a TCP listener: enabled, its certificate and key, the
// authorities of client certificates and whether it requires them.
std::optional<VectorTlsConfig> buildListenerTls(const std::optional<TlsSettings>& tls, SecretRefs& refs);

}  // namespace mlf
