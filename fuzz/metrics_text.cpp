// The answer of the collector's metrics endpoint, as `status` reads it: any
// body either decodes or fails with a message; what decodes writes back in the
// text format and reads again as the same samples; no figure is negative; a
// component's errors are the sum of its error samples that are counts.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "commands/status_report.h"
#include "common.h"
#include "vector/metrics_answer.h"

namespace {

using mlf::vector::Sample;

// An owning copy of one parsed sample, kept in the order forEachSample delivered it so that
// checkRoundTrip can compare position by position; labels keep their order and any repeated names.
struct Copy {
    std::string name;
    std::vector<std::pair<std::string, std::string>> labels;
    double value;
};

// A label value written with the format's three escapes.
std::string escaped(std::string_view value) {
    // Only backslash, '"' and newline are escaped, to \\, \" and \n; every other byte, other
    // control bytes included, is copied as is, so a"b becomes a\"b.
    std::string out;
    for (char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string valueText(double v) {
    // NaN and the infinities get the text format's spellings; any other value goes through fmt's
    // shortest form, which reads back as the same double.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    return fmt::format("{}", v);
}

// NaN never equals itself, so two NaNs count as the same here; 0.0 and -0.0 also count as the same
// through ==.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

void checkRoundTrip(const std::vector<Copy>& samples) {
    std::string text;
    // Each sample becomes one line, name{k="v",} value, with a comma after every label including
    // the last, so the reader has to accept that trailing comma.
    for (const Copy& s : samples) {
        text += s.name;
        if (!s.labels.empty()) {
            text += '{';
            for (const auto& [k, v] : s.labels) text += k + "=\"" + escaped(v) + "\",";
            text += '}';
        }
        text += " " + valueText(s.value) + "\n";
    }
    size_t i = 0;
    // i walks the copies in step with the samples read back, and each callback returns an empty
    // Status so that reading goes on to the end.
    auto again = mlf::vector::forEachSample(text, [&](const Sample& s) -> mlf::Status {
        FUZZ_EXPECT(i < samples.size(), "more samples after writing back: {}", mlf::fuzz::show(text));
        const Copy& want = samples[i++];
        FUZZ_EXPECT(s.name == want.name && same(s.value, want.value) && s.labels.size() == want.labels.size(),
                    "sample {} changed: {}", i, mlf::fuzz::show(text));
        for (size_t j = 0; j < want.labels.size(); ++j) {
            FUZZ_EXPECT(s.labels[j].first == want.labels[j].first && s.labels[j].second == want.labels[j].second,
                        "label {} of sample {} changed: {}", j, i, mlf::fuzz::show(text));
        }
        return {};
    });
    // The message is taken only when reading failed.
    FUZZ_EXPECT(again.has_value(), "written back, it fails: {}", again ? "" : again.error().message());
    FUZZ_EXPECT(i == samples.size(), "samples lost when written back: {}", mlf::fuzz::show(text));
}

void checkFigures(std::string_view body, const std::vector<Copy>& samples) {
    // The figures are decoded from the original body, independently of the samples copied by the
    // caller.
    auto delivery = mlf::vector::decodeDelivery(body);
    if (!delivery) {
        FUZZ_EXPECT(!delivery.error().message().empty(), "a failed answer has no message");
        return;
    }
    // The errors of each component, counted here from the samples.
    std::map<std::string, int64_t, std::less<>> errors;
    for (const Copy& s : samples) {
        // A sample counts toward a component only through its first component_id label; later
        // repeats of that label are ignored.
        if (s.name != "vector_component_errors_total") continue;
        std::optional<std::string> id;
        for (const auto& [k, v] : s.labels) {
            if (k == "component_id" && !id) id = v;
        }
        // NaN, infinite and negative values are skipped; from 2^63 up the value is held at the
        // largest int64_t, and a fraction is cut off, so 2.9 counts as 2.
        if (!id || !std::isfinite(s.value) || s.value < 0) continue;
        const int64_t n = s.value >= 0x1p63 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(s.value);
        int64_t& sum = errors[*id];
        // On overflow the builtin stores the wrapped sum and returns true, so the sum is replaced
        // by the largest count: max plus 1 stays max.
        sum = __builtin_add_overflow(sum, n, &sum) ? std::numeric_limits<int64_t>::max() : sum;
    }
    // Every figure must be non-negative; a gauge may be absent, but when present it must be
    // non-negative too.
    for (const auto& [id, c] : delivery->components) {
        for (int64_t n : {c.discarded, c.discardedIntentionally, c.bufferDiscarded, c.bufferDiscardedIntentionally,
                          c.errors, c.requestErrors, c.valuesLeftOut, c.responses.success, c.responses.other}) {
            FUZZ_EXPECT(n >= 0, "component {}: a negative figure", mlf::fuzz::show(id));
        }
        for (const auto& g : {c.bufferBytes, c.bufferEvents, c.bufferMaxBytes, c.bufferMaxEvents}) {
            FUZZ_EXPECT(!g || *g >= 0, "component {}: a negative gauge", mlf::fuzz::show(id));
        }
        // A component without any counted error sample must report zero errors.
        const auto it = errors.find(id);
        FUZZ_EXPECT(c.errors == (it == errors.end() ? 0 : it->second), "component {}: errors {} are not the sum",
                    mlf::fuzz::show(id), c.errors);
    }
    // The per-forwarder view built from the same delivery must keep fill and errors non-negative.
    for (const auto& [name, d] : mlf::commands::status::deliveryByForwarder(*delivery, nullptr)) {
        FUZZ_EXPECT(!d.fillPercent || *d.fillPercent >= 0, "forwarder {}: negative fill", mlf::fuzz::show(name));
        FUZZ_EXPECT(d.figures.errors >= 0, "forwarder {}: negative errors", mlf::fuzz::show(name));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body = mlf::fuzz::asText(data, size);
    std::vector<Copy> samples;
    // First pass: a copy of every sample, checking that no sample or label has an empty name.
    auto parsed = mlf::vector::forEachSample(body, [&](const Sample& s) -> mlf::Status {
        FUZZ_EXPECT(!s.name.empty(), "a sample without a name");
        Copy c{std::string(s.name), {}, s.value};
        for (const auto& [k, v] : s.labels) {
            FUZZ_EXPECT(!k.empty(), "a label without a name");
            c.labels.emplace_back(std::string(k), std::string(v));
        }
        samples.push_back(std::move(c));
        return {};
    });
    // Text that does not parse as samples must not decode as figures either.
    if (!parsed) {
        FUZZ_EXPECT(!parsed.error().message().empty(), "a failed answer has no message");
        FUZZ_EXPECT(!mlf::vector::decodeDelivery(body), "the figures decode from text that does not parse");
        return 0;
    }
    checkRoundTrip(samples);
    checkFigures(body, samples);
    return 0;
}
