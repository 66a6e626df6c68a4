/*
 * Fills what a decoded configuration leaves out. Each ...Of helper returns the value as written,
 * or else its default, and leaves its argument untouched. The fillDefaults overloads write those
 * results back, and the Config overload runs the Forwarder overload over each forwarder it holds.
 */
#include "config/defaults.h"

#include "util/strings.h"

namespace mlf {

std::string readFromOf(const ForwarderInput& input) { return input.readFrom.empty() ? "end" : input.readFrom; }

int64_t timeoutMsOf(const MultilineInput& multiline) {
    // Zero counts as unset, so an explicit 0 cannot survive: 0 becomes 1000, while 250 stays 250.
    return multiline.timeoutMs == 0 ? DefaultMultilineTimeoutMs : multiline.timeoutMs;
}

WhenFull whenFullOf(const Forwarder& f) { return f.output.whenFull.value_or(defaultWhenFull(f.input)); }

void fillDefaults(Forwarder& f) {
    if (f.output.type.empty()) f.output.type = "http";
    // After this step whenFull always holds a value.
    f.output.whenFull = whenFullOf(f);
    if (f.input.type == "file" || f.input.type == "journald") f.input.readFrom = readFromOf(f.input);
    // This runs whenever a multiline record exists, whatever the input type.
    if (f.input.multiline) f.input.multiline->timeoutMs = timeoutMsOf(*f.input.multiline);
}

Forwarder withDefaults(Forwarder f) {
    fillDefaults(f);
    return f;
}

void fillDefaults(Config& cfg) {
    if (cfg.defaultSourceBufferSize.empty()) cfg.defaultSourceBufferSize = "3GB";
    if (cfg.logLevel.empty()) cfg.logLevel = "info";
    // Lower-casing happens after the default is set, so "INFO" and an empty value both end as
    // "info".
    cfg.logLevel = toLower(cfg.logLevel);
    if (cfg.logFormat.empty()) cfg.logFormat = "text";
    cfg.logFormat = toLower(cfg.logFormat);
    if (cfg.concurrency == 0) cfg.concurrency = 10;
    for (auto& entry : cfg.forwarders) {
        // A forwarder entry holding no record is skipped.
        if (entry.second) fillDefaults(*entry.second);
    }
}

}  // namespace mlf
