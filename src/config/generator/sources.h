// The sources that read a forwarder's input.
#pragma once

#include "config/generator/document.h"
#include "config/models.h"

namespace mlf {

// Vector refuses lines longer than this on syslog and socket sources.
inline constexpr int64_t defaultSyslogMaxLength = 102400;

// A file source for input type "file"; a syslog source for "syslog" with
// parse "json"; a socket source for other syslog inputs; a journald source
// for "journald". Any other type fails with "unsupported source type: <type>".
Result<VectorSource> buildSourceConfig(const Forwarder& fwd);

VectorFileSourceConfig buildFileSourceConfig(const ForwarderInput& input);
VectorSyslogSourceConfig buildSyslogSourceConfig(const ForwarderInput& input);
VectorSocketSourceConfig buildSocketSourceConfig(const ForwarderInput& input);
VectorJournaldSourceConfig buildJournaldSourceConfig(const ForwarderInput& input);

}  // namespace mlf
